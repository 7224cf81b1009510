// Paths held as UTF-16 reach the POSIX calls as bytes of the locale's
// charset (the build's ANSI code page), converted without loss or not at
// all: a name the charset cannot spell must not become a lookalike.
#pragma once

#include <string>

namespace platform {

// The bytes that name `path`; false (errno EILSEQ) when there are none.
bool NativePath(const char16_t* path, std::string* bytes);
// The UTF-16 form of bytes the system gave; false when they do not
// convert back to themselves.
bool WidePath(const char* bytes, std::u16string* path);

}  // namespace platform

// Conversions of entry names between the stored UTF-8 form and the system
// ANSI code page the archive works in.
#pragma once

#include <cstdint>
#include <string>

namespace archive_name {

// The UTF-8 bytes of a stored name (no terminating zero needed) as ANSI
// code-page bytes, through UTF-16. Characters the code page lacks become
// the system's replacement.
std::string FromUTF8(const char* utf8, std::uint32_t size);

// A UTF-16 name as ANSI code-page bytes.
std::string FromUTF16(const char16_t* name);

// An ANSI code-page name as UTF-8 bytes, through UTF-16. False when the
// name does not survive the round trip (bytes that are no text of the code
// page): stored, it would read back as another name.
bool ToUTF8(const char* ansi, std::string* utf8);

// A name from the operating system (UTF-8) as ANSI code-page bytes. False
// when the code page cannot represent it exactly or it is not valid UTF-8.
bool FromSystemName(const char* utf8, std::string* ansi);

// An ANSI code-page name as UTF-8 for the operating system.
std::string ToSystemName(const char* ansi);

}  // namespace archive_name

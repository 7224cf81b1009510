// The path of the running executable.
#pragma once

#include <string>

namespace platform {

// As bytes in the system ANSI code page. Windows: GetModuleFileNameA of
// the executable. POSIX: /proc/self/exe. Empty when the system cannot tell.
std::string GetModulePath();

// As UTF-16, which names it wherever it was saved. Windows:
// GetModuleFileNameW. POSIX: /proc/self/exe in the locale's charset. Empty
// when the system cannot tell (or, on POSIX, cannot spell it).
std::u16string GetModulePathWide();

}  // namespace platform

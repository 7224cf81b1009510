// The path of the running executable, as bytes in the system ANSI code page.
#pragma once

#include <string>

namespace platform {

// Windows: GetModuleFileNameA of the executable. POSIX: /proc/self/exe.
// Empty when the system cannot tell.
std::string GetModulePath();

}  // namespace platform

// The separator of the system's own directory paths.
#pragma once

namespace platform {

#ifdef _WIN32
constexpr char DirectorySeparator = '\\';
#else
constexpr char DirectorySeparator = '/';
#endif

}  // namespace platform

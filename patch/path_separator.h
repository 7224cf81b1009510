// The separator the patch procedure appends to and strips from directory
// paths: the installation directory, a subdirectory's target, the path
// looked up in the uninstall log. Windows uses '\'; the POSIX build, whose
// uninstall logs hold its own paths, uses '/'.
#pragma once

#ifdef _WIN32
constexpr char PathSeparator = '\\';
#else
constexpr char PathSeparator = '/';
#endif

// The separator the patch procedure appends to and strips from directory
// paths: the installation directory, a subdirectory's target, the path
// looked up in the uninstall log. Windows uses '\'; the POSIX build, whose
// uninstall logs hold its own paths, uses '/'.
#pragma once

#include "platform/path_separator.h"

constexpr char PathSeparator = platform::DirectorySeparator;

// patch.exe's own command line, parsed by the portable parser with the
// system's comparison of option names.
#pragma once

#include "patch/patch_command_line.h"

namespace shell {

using ::PatchCommandLine;

// The process's own command line.
PatchCommandLine ReadPatchCommandLine();

}  // namespace shell

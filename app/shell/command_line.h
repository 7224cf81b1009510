// The options of patch.exe: /S (no window, no message box) and /LOG=path
// (append a record of the run to a UTF-8 text file). Option names ignore
// case; other arguments are ignored.
#pragma once

#include <string>
#include <vector>

namespace shell {

struct PatchCommandLine {
  bool Silent = false;
  std::wstring LogPath;              // empty: no log
  std::vector<std::wstring> Ignored;  // arguments that are no option
};

// `arguments` without the program name.
PatchCommandLine ParsePatchCommandLine(const std::vector<std::wstring>& arguments);
// The process's own command line.
PatchCommandLine ReadPatchCommandLine();

}  // namespace shell

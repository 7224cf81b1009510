// The options of patch.exe: /S (no window, no message box), /LOG=path
// (append a record of the run to a UTF-8 text file) and /? (the switches
// and exit codes in a message box). Option names ignore case. Any other
// argument makes the command line wrong: the patch is then not applied.
#pragma once

#include <string>
#include <vector>

namespace shell {

struct PatchCommandLine {
  bool Silent = false;
  bool Help = false;
  std::wstring LogPath;              // empty: no log
  std::vector<std::wstring> Unknown;  // arguments that are no option
};

// `arguments` without the program name.
PatchCommandLine ParsePatchCommandLine(const std::vector<std::wstring>& arguments);
// The process's own command line.
PatchCommandLine ReadPatchCommandLine();

}  // namespace shell

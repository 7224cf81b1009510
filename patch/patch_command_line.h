// The options of patch.exe: /S (no window, no message box), /LOG=path
// (append a record of the run to a UTF-8 text file) and /? (the switches
// and exit codes in a message box). Option names ignore case. Any other
// argument makes the command line wrong: the patch is then not applied.
// The parsing is portable; how names are compared without case is the
// system's, and comes from the caller.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PatchCommandLine {
  bool Silent = false;
  bool Help = false;
  std::wstring LogPath;              // empty: no log
  std::vector<std::wstring> Unknown;  // arguments that are no option
};

// Whether the first `count` units of `text` (which has at least that many)
// equal those of `option`, case ignored.
using OptionNameComparison = bool (*)(const wchar_t* text, const wchar_t* option, std::size_t count);

// The comparison with ASCII letters folded and nothing else.
bool EqualsFoldingASCII(const wchar_t* text, const wchar_t* option, std::size_t count);

// `arguments` without the program name. A later /LOG= replaces an earlier
// one.
PatchCommandLine ParsePatchCommandLine(const std::vector<std::wstring>& arguments, OptionNameComparison equal);

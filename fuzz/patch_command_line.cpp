// Arbitrary bytes as the arguments of patch.exe: 16-bit units (as Windows
// hands them over), arguments separated by a zero unit. The parse must
// account for every argument: /S counted, the last /LOG= giving the log
// path, every other argument kept in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/patch_command_line.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

wchar_t Fold(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - 32) : unit; }

bool StartsWithFolded(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Fold(text[i]) != Fold(prefix[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::wstring> arguments(1);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(unit);
    }
  }
  const PatchCommandLine parsed = ParsePatchCommandLine(arguments, EqualsFoldingASCII);

  // What the options mean, worked out here on its own.
  bool silent = false;
  bool help = false;
  std::wstring log;
  std::vector<std::wstring> unknown;
  for (const std::wstring& argument : arguments) {
    if (argument.size() == 2 && StartsWithFolded(argument, L"/S")) {
      silent = true;
    } else if (argument == L"/?") {
      help = true;
    } else if (argument.size() > 5 && StartsWithFolded(argument, L"/LOG=")) {
      log = argument.substr(5);
    } else {
      unknown.push_back(argument);
    }
  }
  Check(parsed.Silent == silent);
  Check(parsed.LogPath == log);
  Check(parsed.Help == help);
  Check(parsed.Unknown == unknown);
  return 0;
}

/*
 * Sorts patch arguments into a PatchCommandLine by matching each against /S, /? and the /LOG=
 * prefix with the caller's comparison, and collects every other argument as unknown.
 */
#include "patch/patch_command_line.h"

namespace {

constexpr wchar_t SilentOption[] = L"/S";
constexpr std::size_t SilentOptionLength = sizeof(SilentOption) / sizeof(wchar_t) - 1;
constexpr wchar_t HelpOption[] = L"/?";
constexpr wchar_t LogOption[] = L"/LOG=";
constexpr std::size_t LogOptionLength = sizeof(LogOption) / sizeof(wchar_t) - 1;

wchar_t FoldASCII(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - L'a' + L'A') : unit; }

}  // namespace

bool EqualsFoldingASCII(const wchar_t* text, const wchar_t* option, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (FoldASCII(text[i]) != FoldASCII(option[i])) return false;
  }
  return true;
}

PatchCommandLine ParsePatchCommandLine(const std::vector<std::wstring>& arguments, OptionNameComparison equal) {
  PatchCommandLine result;
  for (const std::wstring& argument : arguments) {
    // /S must be the whole argument; the length is checked first, so `equal` never reads past the
    // argument's end.
    if (argument.size() == SilentOptionLength && equal(argument.c_str(), SilentOption, SilentOptionLength)) {
      result.Silent = true;
    } else if (argument == HelpOption) {
      result.Help = true;
    } else if (argument.size() > LogOptionLength && equal(argument.c_str(), LogOption, LogOptionLength)) {
      result.LogPath = argument.substr(LogOptionLength);
    } else {
      result.Unknown.push_back(argument);
    }
  }
  return result;
}

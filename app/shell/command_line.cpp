#include "app/shell/command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace shell {

namespace {

constexpr wchar_t SilentOption[] = L"/S";
constexpr wchar_t HelpOption[] = L"/?";
constexpr wchar_t LogOption[] = L"/LOG=";
constexpr std::size_t LogOptionLength = sizeof(LogOption) / sizeof(wchar_t) - 1;

bool EqualNoCase(const std::wstring& text, const wchar_t* option, std::size_t count) {
  if (text.size() < count) return false;
  return CompareStringOrdinal(text.c_str(), static_cast<int>(count), option, static_cast<int>(count), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

PatchCommandLine ParsePatchCommandLine(const std::vector<std::wstring>& arguments) {
  PatchCommandLine result;
  for (const std::wstring& argument : arguments) {
    if (argument.size() == 2 && EqualNoCase(argument, SilentOption, 2)) {
      result.Silent = true;
    } else if (argument == HelpOption) {
      result.Help = true;
    } else if (argument.size() > LogOptionLength && EqualNoCase(argument, LogOption, LogOptionLength)) {
      result.LogPath = argument.substr(LogOptionLength);
    } else {
      result.Unknown.push_back(argument);
    }
  }
  return result;
}

PatchCommandLine ReadPatchCommandLine() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list) {
    for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
    LocalFree(list);
  }
  return ParsePatchCommandLine(arguments);
}

}  // namespace shell

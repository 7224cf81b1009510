#include "app/shell/command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace shell {

namespace {

// Option names are compared as the system compares names without case.
bool EqualNoCase(const wchar_t* text, const wchar_t* option, std::size_t count) {
  return CompareStringOrdinal(text, static_cast<int>(count), option, static_cast<int>(count), TRUE) == CSTR_EQUAL;
}

}  // namespace

PatchCommandLine ReadPatchCommandLine() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list) {
    for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
    LocalFree(list);
  }
  return ParsePatchCommandLine(arguments, EqualNoCase);
}

}  // namespace shell

// Entry point of patch.exe.
#include <windows.h>

#include "app/shell/patch_app.h"

namespace {

CPatchApp TheApp;

// A patch is downloaded and run from wherever the browser put it: DLLs
// beside it must never be loaded. Windows 7 without KB2533623 lacks
// SetDefaultDllDirectories; there the current directory is at least taken
// out of the search.
void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFunction>(
                                       reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                                 : nullptr;
  if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  RestrictDllSearch();
  // The whole program runs in the start-up hook.
  TheApp.InitInstance();
  return TheApp.ExitInstance();
}

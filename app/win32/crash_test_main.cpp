// Entry point of patch-e2e-crash.exe, a build for the Wine tests only, never
// shipped: the library starts as in patch.exe (which installs the crash
// handler), then the main thread writes through a null pointer. The write
// faults again each time the handler lets it continue, so only "Cancel" in
// the crash dialog ends the program. A vectored handler, which sees every
// occurrence before the crash handler does, appends a line per fault to the
// file named by the first argument: the test counts the retries with it.
#include <windows.h>
#include <shellapi.h>

#include "core/library.h"

namespace {

HANDLE FaultCountFile = INVALID_HANDLE_VALUE;

LONG CALLBACK CountFault(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && FaultCountFile != INVALID_HANDLE_VALUE) {
    static const char Line[] = "fault\r\n";
    DWORD written = 0;
    WriteFile(FaultCountFile, Line, sizeof Line - 1, &written, nullptr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void OpenFaultCountFile() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return;
  if (count > 1) {
    FaultCountFile = CreateFileW(arguments[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  LocalFree(arguments);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  OpenFaultCountFile();
  oklInitializeLibrary();
  AddVectoredExceptionHandler(1, CountFault);
  volatile int* volatile target = nullptr;
  *target = 1;
  oklCloseLibrary();
  return 0;
}

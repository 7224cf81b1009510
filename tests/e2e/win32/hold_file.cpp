// Holds a file open without sharing, as a running game holds its files, so
// that a patch finds it in use (run under Wine by the tests):
//
//   hold_file FILE READY RELEASE
//
// Opens FILE (relative to the current directory, which spares the test a
// Japanese path on the command line) for reading with no sharing, creates
// READY, then waits until RELEASE exists (at most two minutes) and closes
// FILE. Exit code 0 after a release, 1 when FILE would not open or no
// release came, 2 for bad usage.
#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD PollInterval = 100;     // milliseconds
constexpr DWORD LongestHold = 120000;  // milliseconds

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hold_file FILE READY RELEASE\n");
    return 2;
  }
  const HANDLE held = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open the file (error %lu)\n", GetLastError());
    return 1;
  }
  const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  DWORD waited = 0;
  while (!Exists(argv[3]) && waited < LongestHold) {
    Sleep(PollInterval);
    waited += PollInterval;
  }
  CloseHandle(held);
  return Exists(argv[3]) ? 0 : 1;
}

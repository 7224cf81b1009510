// The application object: starts the runtime library, runs the main dialog
// (or, with /S, the patch procedure without any window), stops the library.
#pragma once

class CPatchApp {
public:
  // The start-up hook, the whole program. False: no message loop follows,
  // the program ends.
  bool InitInstance();
  // The program's exit code, once InitInstance has returned.
  int ExitInstance() const { return ExitCode; }

private:
  int ExitCode = 0;
};

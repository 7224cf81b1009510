// The application object: starts the runtime library, runs the main dialog
// (or, with /S, the patch procedure without any window), stops the library.
#pragma once

#include "app/ui/win_app.h"

class CPatchApp : public ui::CWinApp {
public:
  bool InitInstance() override;
  int ExitInstance() override { return ExitCode; }

private:
  int ExitCode = 0;
};

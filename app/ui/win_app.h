// The application object: one per program, created as a global; the entry
// point hands control to its start-up hook.
#pragma once

#include <windows.h>

namespace ui {

class CDialog;

class CWinApp {
public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The one application object, null before it is constructed.
  static CWinApp* GetApp();

  // Start-up hook. True enters a message loop that runs until WM_QUIT;
  // false ends the program at once.
  virtual bool InitInstance() = 0;
  // The program's exit code.
  virtual int ExitInstance() { return 0; }

  // Called by the entry point.
  int Run(HINSTANCE instance);
  HINSTANCE GetInstance() const { return Instance; }

  CDialog* m_pMainWnd = nullptr;

private:
  HINSTANCE Instance = nullptr;
};

}  // namespace ui

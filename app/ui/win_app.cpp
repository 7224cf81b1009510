/*
 * Keeps the most recently constructed application object in a file-level pointer for GetApp, and
 * runs the start-up hook followed by a message loop; Run always returns ExitInstance's result.
 */
#include "app/ui/win_app.h"

namespace ui {

namespace {
CWinApp* TheApp = nullptr;
}  // namespace

CWinApp::CWinApp() { TheApp = this; }

CWinApp::~CWinApp() {
  // Only the registered object clears the pointer, so destroying another one leaves it in place.
  if (TheApp == this) TheApp = nullptr;
}

CWinApp* CWinApp::GetApp() { return TheApp; }

int CWinApp::Run(HINSTANCE instance) {
  Instance = instance;
  if (!InitInstance()) return ExitInstance();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return ExitInstance();
}

}  // namespace ui

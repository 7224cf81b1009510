// The version dialog, opened from the main dialog's system menu.
#pragma once

#include <string>

#include "app/ui/dialog.h"

class CAboutDlg : public ui::CDialog {
public:
  // `version` is the version the patch brings.
  CAboutDlg(HWND parent, std::string version);

protected:
  bool OnInitDialog() override;

private:
  std::string Version;
};

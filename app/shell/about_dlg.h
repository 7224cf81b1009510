// The version dialog, opened from the main dialog's system menu.
#pragma once

#include "app/ui/dialog.h"

class CAboutDlg : public ui::CDialog {
public:
  explicit CAboutDlg(HWND parent);

protected:
  bool OnInitDialog() override;
};

#include "app/shell/about_dlg.h"

#include "app/resources/resource.h"
#include "app/shell/product_texts.h"

CAboutDlg::CAboutDlg(HWND parent) : CDialog(IDD_ABOUTBOX, parent) {}

bool CAboutDlg::OnInitDialog() {
  SetWindowTextUtf8(shell::AboutCaption);
  SetDlgItemTextUtf8(IDC_VERSION_TEXT, shell::VersionLine);
  SetDlgItemTextUtf8(IDC_COPYRIGHT_TEXT, shell::CopyrightLine());
  return true;
}

#include "app/shell/about_dlg.h"

#include "app/resources/resource.h"
#include "app/shell/product_texts.h"

CAboutDlg::CAboutDlg(HWND parent, std::string version) : CDialog(IDD_ABOUTBOX, parent), Version(std::move(version)) {}

bool CAboutDlg::OnInitDialog() {
  SetWindowTextUtf8(shell::AboutCaption);
  SetDlgItemTextUtf8(IDC_VERSION_TEXT, shell::VersionLine(Version).c_str());
  SetDlgItemTextUtf8(IDC_COPYRIGHT_TEXT, shell::CopyrightLine());
  return true;
}

#include "app/shell/patch_dlg.h"

#include <string>

#include "app/resources/resource.h"
#include "app/shell/about_dlg.h"
#include "app/shell/message_box.h"
#include "app/shell/patch_run.h"
#include "app/shell/product_texts.h"
#include "app/ui/wide_text.h"

namespace {

constexpr WPARAM SystemCommandMask = 0xFFF0;

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

CPatchDlg::CPatchDlg(HWND parent, shell::CRunLog& log, std::string version)
    : CDialog(IDD_PATCH_DIALOG, parent),
      m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      Log(log),
      Version(std::move(version)),
      Procedure(&log) {}

bool CPatchDlg::OnInitDialog() {
  const HWND window = GetSafeHwnd();
  if (HMENU menu = GetSystemMenu(window, FALSE)) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, ui::WidenUtf8(shell::AboutMenuText).c_str());
  }
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  SetWindowTextUtf8(shell::MainCaption);
  SetDlgItemTextUtf8(IDC_TITLE_GROUP, shell::TitleGroupText(Version).c_str());
  std::wstring message = GetDlgItemTextWide(IDC_START_MESSAGE);
  ReplaceAll(message, ui::WidenUtf8(shell::AppPlaceholder), ui::WidenUtf8(ProductName));
  SetDlgItemTextWide(IDC_START_MESSAGE, message);
  return true;
}

void CPatchDlg::OnOK() {
  const PatchRun run = shell::RunPatchProcedure(Procedure, Log, false);
  Outcome = run.Outcome;
  Ran = true;
  shell::ShowMessage(GetSafeHwnd(), shell::OutcomeText(run),
                     Outcome == PatchOutcome::Applied ? MB_ICONINFORMATION : MB_ICONERROR);
  // Not installed: the dialog stays open, and the button may be pressed
  // again once it is.
  if (Outcome != PatchOutcome::NotInstalled) EndDialog(IDOK);
}

// The ANSI form for this interface only; the procedure itself works on the
// UTF-16 path, so a folder outside the code page is never misnamed.
EString CPatchDlg::GetInstallLocation() const { return EString(Procedure.GetInstallLocation()); }

int CPatchDlg::OpenPatchData() { return Procedure.OpenPatchData() ? 1 : 0; }

int CPatchDlg::ExtractDirectory(EString target) {
  return Procedure.ExtractDirectory(EWideString(target.GetText())) ? 1 : 0;
}

void CPatchDlg::SetDisplayVersion(const char* version) { Procedure.SetDisplayVersion(version).Ignore(); }

bool CPatchDlg::OnSysCommand(WPARAM id, LPARAM param) {
  if ((id & SystemCommandMask) != IDM_ABOUTBOX) return false;
  CAboutDlg about(GetSafeHwnd(), Version);
  about.DoModal();
  return true;
}

bool CPatchDlg::OnPaint() {
  if (!IsIconic()) return false;
  const HWND window = GetSafeHwnd();
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window, &paint);
  SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(window, &client);
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(window, &paint);
  return true;
}

HICON CPatchDlg::OnQueryDragIcon() { return m_hIcon; }

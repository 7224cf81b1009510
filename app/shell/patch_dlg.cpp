#include "app/shell/patch_dlg.h"

#include <string>

#include "app/resources/resource.h"
#include "app/shell/about_dlg.h"
#include "app/shell/patch_run.h"
#include "app/shell/product_texts.h"
#include "app/ui/wide_text.h"

namespace {

constexpr WPARAM SystemCommandMask = 0xFFF0;

// No title string is provided, so message boxes carry the executable's file
// name without its extension, as the framework's application title would.
std::wstring ApplicationTitle() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length < MAX_PATH ? length : MAX_PATH);
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

CPatchDlg::CPatchDlg(HWND parent, shell::CRunLog& log)
    : CDialog(IDD_PATCH_DIALOG, parent),
      m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      Log(log),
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
  SetDlgItemTextUtf8(IDC_TITLE_GROUP, shell::TitleGroupText);
  std::wstring message = GetDlgItemTextWide(IDC_START_MESSAGE);
  ReplaceAll(message, ui::WidenUtf8(shell::AppPlaceholder), ui::WidenUtf8(ProductName));
  SetDlgItemTextWide(IDC_START_MESSAGE, message);
  return true;
}

void CPatchDlg::OnOK() {
  Outcome = shell::RunPatchProcedure(Procedure, Log, false).Outcome;
  Ran = true;
  const UINT icon = Outcome == PatchOutcome::Applied ? MB_ICONINFORMATION : MB_ICONERROR;
  MessageBoxW(GetSafeHwnd(), ui::WidenUtf8(OutcomeMessage(Outcome)).c_str(), ApplicationTitle().c_str(), MB_OK | icon);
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
  CAboutDlg about(GetSafeHwnd());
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

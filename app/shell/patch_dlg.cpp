#include "app/shell/patch_dlg.h"

#include <commctrl.h>

#include <string>

#include "app/resources/resource.h"
#include "app/shell/about_dlg.h"
#include "app/shell/message_box.h"
#include "app/shell/patch_run.h"
#include "app/shell/product_texts.h"
#include "app/ui/wide_text.h"

namespace {

constexpr WPARAM SystemCommandMask = 0xFFF0;

// The progress controls lie this far below the dialog's own height (dialog
// units), which grows by as much while a run shows them.
constexpr int ProgressAreaHeight = 36;
// The bar's range: fine enough for any size, small enough for its 32 bits.
constexpr int ProgressSteps = 1000;

constexpr int ProgressControls[] = {IDC_PROGRESS, IDC_PROGRESS_TEXT, IDC_CURRENT_FILE};

// Keys and clicks that reached the queue while the run worked must not act
// on the outcome box or the dialog afterwards.
void DrainInput() {
  MSG message;
  while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  while (PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
}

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
      Procedure(&Worker),
      Worker(log) {}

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
  // Enter while a run is under way: the start button is disabled, but the
  // dialog still hears the default command.
  if (Worker.IsRunning()) return;
  const HWND window = GetSafeHwnd();
  DonePending = false;
  ShowProgress(true);
  // The focus leaves the disabled button for the progress bar, which takes
  // no keys: Enter then does nothing, and Esc still asks to cancel.
  EnableWindow(GetDlgItem(window, IDOK), FALSE);
  SetFocus(GetDlgItem(window, IDC_PROGRESS));
  if (Worker.Start(Procedure, window)) return;
  // Without a thread the dialog could not answer the run's questions:
  // nothing is applied.
  PatchRun refused;
  refused.Outcome = PatchOutcome::ApplyError;
  Log.Started(false);
  Log.Outcome(refused);
  Outcome = refused.Outcome;
  Ran = true;
  shell::ShowMessage(window, shell::NoWorkerText(), MB_ICONERROR);
  EndDialog(IDOK);
}

void CPatchDlg::OnCancel() {
  if (!Worker.IsRunning()) {
    EndDialog(IDCANCEL);
    return;
  }
  if (Confirming || Worker.CancelRequested()) return;
  Confirming = true;
  // The run waits for the answer, so that "Yes" stops it where the
  // question found it.
  Worker.Pause();
  const int answer = MessageBoxW(GetSafeHwnd(), ui::WidenUtf8(shell::CancelQuestion).c_str(),
                                 shell::ApplicationTitle().c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  Confirming = false;
  // A run that ended meanwhile has nothing left to cancel.
  if (answer == IDYES && !DonePending) {
    Worker.RequestCancel();
    SetDlgItemTextUtf8(IDC_PROGRESS_TEXT, shell::CancellingText);
  }
  Worker.Resume();
  if (DonePending) FinishRun();
}

bool CPatchDlg::OnMessage(UINT message, WPARAM, LPARAM) {
  switch (message) {
    case shell::WM_PATCH_PROGRESS:
      if (Worker.IsRunning()) UpdateProgress();
      return true;
    case shell::WM_PATCH_QUESTION:
      AnswerQuestion();
      return true;
    case shell::WM_PATCH_DONE:
      if (!Worker.IsRunning()) return true;
      // The cancel question is still open: the outcome waits for it.
      if (Confirming) {
        DonePending = true;
        return true;
      }
      FinishRun();
      return true;
    default:
      return false;
  }
}

void CPatchDlg::ShowProgress(bool shown) {
  if (shown == ProgressShown) return;
  ProgressShown = shown;
  const HWND window = GetSafeHwnd();
  RECT area = {0, 0, 0, ProgressAreaHeight};
  MapDialogRect(window, &area);
  RECT frame;
  GetWindowRect(window, &frame);
  const int grow = shown ? area.bottom : -area.bottom;
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top + grow,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (shown) {
    SendDlgItemMessageW(window, IDC_PROGRESS, PBM_SETRANGE32, 0, ProgressSteps);
    SendDlgItemMessageW(window, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    SetDlgItemTextW(window, IDC_PROGRESS_TEXT, L"");
    SetDlgItemTextW(window, IDC_CURRENT_FILE, L"");
  }
  for (int id : ProgressControls) ShowWindow(GetDlgItem(window, id), shown ? SW_SHOW : SW_HIDE);
}

void CPatchDlg::UpdateProgress() {
  const shell::PatchProgressView view = Worker.TakeProgress();
  const PatchProgress& figures = view.Figures;
  const HWND window = GetSafeHwnd();
  int position = 0;
  if (figures.BytesTotal > 0) {
    position = static_cast<int>(figures.BytesDone * ProgressSteps / figures.BytesTotal);
  } else if (figures.FilesTotal > 0) {
    position = static_cast<int>(std::uint64_t(figures.FilesDone) * ProgressSteps / figures.FilesTotal);
  }
  // The bar fills once while the patch data are verified, and again while
  // the files are written.
  if (figures.Phase == PatchPhase::Committing) position = ProgressSteps;
  SendDlgItemMessageW(window, IDC_PROGRESS, PBM_SETPOS, position, 0);
  if (!Worker.CancelRequested() || figures.Phase == PatchPhase::RollingBack) {
    SetDlgItemTextUtf8(IDC_PROGRESS_TEXT, shell::ProgressText(figures).c_str());
  }
  SetDlgItemTextW(window, IDC_CURRENT_FILE, view.File.c_str());
}

void CPatchDlg::AnswerQuestion() {
  const shell::PatchQuestion question = Worker.PendingQuestion();
  const HWND window = GetSafeHwnd();
  if (question.What == shell::PatchQuestion::Kind::Recovered) {
    shell::ShowMessage(window, shell::RecoveredText(question.Recovery), MB_ICONINFORMATION);
    Worker.Answer(InUseAnswer::Cancel);
    return;
  }
  const int answer = MessageBoxW(window, ui::WidenUtf8(shell::FileInUseText(question.Path).c_str()).c_str(),
                                 shell::ApplicationTitle().c_str(), MB_RETRYCANCEL | MB_ICONWARNING);
  Worker.Answer(answer == IDRETRY ? InUseAnswer::Retry : InUseAnswer::Cancel);
}

void CPatchDlg::FinishRun() {
  DonePending = false;
  const PatchRun run = Worker.Finish();
  Outcome = run.Outcome;
  Ran = true;
  DrainInput();
  const HWND window = GetSafeHwnd();
  shell::ShowMessage(window, shell::OutcomeText(run),
                     Outcome == PatchOutcome::Applied ? MB_ICONINFORMATION : MB_ICONERROR);
  // Not installed: the dialog stays open, and the button may be pressed
  // again once it is.
  if (Outcome != PatchOutcome::NotInstalled) {
    EndDialog(IDOK);
    return;
  }
  ShowProgress(false);
  EnableWindow(GetDlgItem(window, IDOK), TRUE);
  SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window, IDOK)), TRUE);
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

/*
 * Runs a template dialog whose procedure forwards each message to virtual hooks of its CDialog
 * object. DoModal passes the object as the creation parameter; WM_INITDIALOG stores it in the
 * window's DWLP_USER slot, records the handle and centres the window; later messages are routed
 * from that slot through HandleMessage. Window is set only between WM_INITDIALOG and the return of
 * DoModal, so EndDialog and the text helpers act only while the dialog runs.
 */
#include "app/ui/dialog.h"

#include "app/ui/wide_text.h"

namespace ui {

namespace {

// Centred in the work area of the monitor of its owner (the primary one
// for a dialog without owner), as the dialog framework opens its dialogs;
// a dialog larger than the area keeps its top-left corner inside it.
void CenterInWorkArea(HWND window) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return;
  const HWND owner = GetWindow(window, GW_OWNER);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  // MONITOR_DEFAULTTOPRIMARY falls back to the primary monitor when the window lies on none; a
  // failed query leaves the position the system chose.
  if (!GetMonitorInfoW(MonitorFromWindow(owner ? owner : window, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& area = monitor.rcWork;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // Example: a 400-wide dialog in a 1920-wide area starting at 0 gets x = (1920 - 400) / 2 = 760;
  // a 2000-wide one would get -40 and is clamped to the left edge.
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

CDialog::CDialog(UINT templateId, HWND parent) : TemplateId(templateId), Parent(parent) {}

INT_PTR CDialog::DoModal() {
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(TemplateId), Parent,
                                         &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  // The dialog is destroyed by now; clearing the handle makes a later EndDialog do nothing.
  Window = nullptr;
  return result;
}

void CDialog::EndDialog(INT_PTR result) {
  if (Window) ::EndDialog(Window, result);
}

void CDialog::SetWindowTextUtf8(const char* text) { SetWindowTextW(Window, WidenUtf8(text).c_str()); }

void CDialog::SetDlgItemTextUtf8(int id, const char* text) { SetDlgItemTextW(Window, id, WidenUtf8(text).c_str()); }

void CDialog::SetDlgItemTextWide(int id, const std::wstring& text) { SetDlgItemTextW(Window, id, text.c_str()); }

std::wstring CDialog::GetDlgItemTextWide(int id) const {
  const HWND item = GetDlgItem(Window, id);
  if (!item) return std::wstring();
  const int length = GetWindowTextLengthW(item);
  // A zero length gives an empty string without a second call.
  if (length <= 0) return std::wstring();
  // One extra unit for the terminating zero that GetWindowTextW writes.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(item, text.data(), length + 1);
  // Trimmed to the units actually copied, which can be fewer than the length reported; a failed
  // copy gives an empty string.
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    // Stored before OnInitDialog runs, so messages sent during it already reach the object.
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    dialog->Window = window;
    CenterInWorkArea(window);
    return dialog->OnInitDialog() ? TRUE : FALSE;
  }
  auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  // Messages sent before WM_INITDIALOG (WM_SETFONT, ...) get the defaults.
  if (!dialog) return FALSE;
  return dialog->HandleMessage(message, wParam, lParam);
}

INT_PTR CDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        OnOK();
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      // Other commands return FALSE so the dialog manager handles them.
      return FALSE;
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam, lParam) ? TRUE : FALSE;
    case WM_PAINT:
      return OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
      // One of the messages whose result the dialog procedure returns itself.
      return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    default:
      return OnMessage(message, wParam, lParam) ? TRUE : FALSE;
  }
}

}  // namespace ui

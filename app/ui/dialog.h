// A modal dialog from a dialog template of the program's own resources,
// opened centred on the screen. Derived classes override the hooks they
// need; every hook has the default behaviour of a plain dialog.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

class CDialog {
public:
  CDialog(UINT templateId, HWND parent);
  virtual ~CDialog() = default;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Runs the dialog until it ends; its result, or -1 when it could not be
  // created.
  INT_PTR DoModal();
  void EndDialog(INT_PTR result);
  HWND GetSafeHwnd() const { return Window; }

protected:
  // Called once the controls exist. True lets the system set the focus.
  virtual bool OnInitDialog() { return true; }
  // Command 1 (Enter, the default button); ends with IDOK.
  virtual void OnOK() { EndDialog(IDOK); }
  // Command 2 (Escape, the close box); ends with IDCANCEL.
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // WM_SYSCOMMAND; false passes the command on to the default handling.
  virtual bool OnSysCommand(WPARAM id, LPARAM param) { return false; }
  // WM_PAINT; false leaves the painting to the default handling.
  virtual bool OnPaint() { return false; }
  // WM_QUERYDRAGICON; null leaves the choice to the default handling.
  virtual HICON OnQueryDragIcon() { return nullptr; }
  // Any other message (the program's own WM_APP messages); false leaves it
  // to the default handling.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) { return false; }

  void SetWindowTextUtf8(const char* text);
  void SetDlgItemTextUtf8(int id, const char* text);
  void SetDlgItemTextWide(int id, const std::wstring& text);
  std::wstring GetDlgItemTextWide(int id) const;
  bool IsIconic() const { return ::IsIconic(Window) != FALSE; }

private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  UINT TemplateId;
  HWND Parent;
  HWND Window = nullptr;
};

}  // namespace ui

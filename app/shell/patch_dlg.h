// The main dialog: the product's name, the start button that runs the patch
// procedure, the end button, and the version dialog in the system menu.
#pragma once

#include "patch/patch_procedure.h"
#include "app/shell/run_log.h"
#include "app/ui/dialog.h"

class CPatchDlg : public ui::CDialog, private PatchUserInterface {
public:
  // `log` records every press of the start button (when it is open).
  CPatchDlg(HWND parent, shell::CRunLog& log);

  // The outcome of the last press, or none when the button was not pressed.
  bool WasRun() const { return Ran; }
  PatchOutcome LastOutcome() const { return Outcome; }

protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnSysCommand(WPARAM id, LPARAM param) override;
  bool OnPaint() override;
  HICON OnQueryDragIcon() override;

private:
  // PatchUserInterface
  void ShowMessage(const char* text, PatchMessageIcon icon) override;
  void EndDialog() override;
  void OnFileWritten(const EString& path) override;
  void OnFileFailed(const EString& path, PatchFileFailure why) override;

  HICON m_hIcon;
  shell::CRunLog& Log;
  PatchProcedure Procedure;  // owns m_exeFile, m_exeImage and m_archive
  bool Ran = false;
  PatchOutcome Outcome = PatchOutcome::Applied;
};

// The main dialog: the product's name, the start button that runs the patch
// procedure, the end button, and the version dialog in the system menu.
#pragma once

#include <string>

#include "app/shell/run_log.h"
#include "app/ui/dialog.h"
#include "patch/patch_procedure.h"

class CPatchDlg : public ui::CDialog {
public:
  // `log` records every press of the start button (when it is open);
  // `version` is the version the patch brings, which the dialogs show.
  CPatchDlg(HWND parent, shell::CRunLog& log, std::string version);

  // The outcome of the last press, or none when the button was not pressed.
  bool WasRun() const { return Ran; }
  PatchOutcome LastOutcome() const { return Outcome; }

  // The steps of the procedure that the start button runs, one by one.
  // The installation directory ending with one separator, or empty.
  EString GetInstallLocation() const;
  // 0 when the patch data is open, 1 on any failure.
  int OpenPatchData();
  // Extracts the archive's current directory into `target`; 0 on success.
  int ExtractDirectory(EString target);
  // Writes "DisplayVersion"; failures are ignored.
  void SetDisplayVersion(const char* version);

protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnSysCommand(WPARAM id, LPARAM param) override;
  bool OnPaint() override;
  HICON OnQueryDragIcon() override;

private:
  HICON m_hIcon;
  shell::CRunLog& Log;
  std::string Version;
  PatchProcedure Procedure;  // owns the executable, its image and the archive
  bool Ran = false;
  PatchOutcome Outcome = PatchOutcome::Applied;
};

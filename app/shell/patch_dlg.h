// The main dialog: the product's name, the start button that runs the patch
// procedure, the end button, and the version dialog in the system menu.
// The procedure runs on a worker thread; meanwhile the dialog grows to show
// a progress bar, the count of files and the current file, the start button
// is disabled, and Esc, the close box and the end button ask before they
// cancel the run.
#pragma once

#include <string>

#include "app/shell/patch_worker.h"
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
  void OnCancel() override;
  bool OnSysCommand(WPARAM id, LPARAM param) override;
  bool OnPaint() override;
  HICON OnQueryDragIcon() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
  // Shows or hides the progress controls, growing or shrinking the dialog
  // below its buttons.
  void ShowProgress(bool shown);
  void UpdateProgress();
  void AnswerQuestion();
  // The run has ended: its outcome is shown, and the dialog ends unless
  // the product was not installed.
  void FinishRun();

  HICON m_hIcon;
  shell::CRunLog& Log;
  std::string Version;
  PatchProcedure Procedure;  // owns the executable, its image and the archive
  // The procedure's observer, which runs it; destroyed first, so that a run
  // still under way ends before the procedure goes.
  shell::CPatchWorker Worker;
  bool Ran = false;
  PatchOutcome Outcome = PatchOutcome::Applied;
  bool ProgressShown = false;
  bool Confirming = false;   // the cancel question is open
  bool DonePending = false;  // the run ended while it was
};

// One run of the patch procedure on a thread of its own, so that the dialog
// keeps answering while the files are written. The worker never touches a
// window: it posts the dialog one of the messages below and the dialog
// updates itself; a question (a file in use, the recovery notice) blocks
// the run until the dialog has answered it on its own thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "app/shell/run_log.h"
#include "patch/patch_procedure.h"

namespace shell {

// The figures changed: TakeProgress.
constexpr UINT WM_PATCH_PROGRESS = WM_APP + 1;
// The run waits for an answer: PendingQuestion, then Answer.
constexpr UINT WM_PATCH_QUESTION = WM_APP + 2;
// The run has ended: Finish.
constexpr UINT WM_PATCH_DONE = WM_APP + 3;

// What the dialog shows under its progress bar.
struct PatchProgressView {
  PatchProgress Figures;     // CurrentFile is null here: see File
  std::wstring File;         // the file being checked or written, or empty
};

// What the run waits for.
struct PatchQuestion {
  enum class Kind : std::uint8_t { FileInUse, Recovered } What = Kind::FileInUse;
  std::wstring Path;         // FileInUse: the file another program holds
  PatchRecovery Recovery;    // Recovered: what was done
};

class CPatchWorker : public PatchObserver {
public:
  // Every event is passed on to `log` (the /LOG record) as well.
  explicit CPatchWorker(CRunLog& log);
  // Waits for a run still under way (it is cancelled first).
  ~CPatchWorker() override;
  CPatchWorker(const CPatchWorker&) = delete;
  CPatchWorker& operator=(const CPatchWorker&) = delete;

  // Starts one run of `procedure`, whose observer this worker must be,
  // posting its messages to `window`. False when no thread could start.
  bool Start(PatchProcedure& procedure, HWND window);
  // From Start until Finish.
  bool IsRunning() const { return Thread != nullptr; }
  // The run stops at its next check, undoes what it changed and ends
  // Cancelled.
  void RequestCancel() { Cancel = true; }
  bool CancelRequested() const { return Cancel.load(); }
  // Holds the run at its next progress report until Resume, so that it
  // does not go on while the player is asked whether to stop it.
  void Pause();
  void Resume();
  // After WM_PATCH_DONE: waits for the thread and hands over the run.
  PatchRun Finish();

  // The latest figures; the next change posts WM_PATCH_PROGRESS again.
  PatchProgressView TakeProgress();
  // After WM_PATCH_QUESTION: what the run waits for.
  PatchQuestion PendingQuestion();
  // Lets the waiting run go on (the answer counts for FileInUse only).
  void Answer(InUseAnswer answer);

  // PatchObserver, on the worker thread.
  void InstallationFound(const EWideString& directory) override;
  void Recovered(const PatchRecovery& recovery) override;
  void Progress(const PatchProgress& progress) override;
  InUseAnswer FileInUse(const EWideString& path) override;
  void FileWritten(const EWideString& path) override;

private:
  static DWORD WINAPI ThreadMain(void* worker);
  // Posts the question and waits for Answer; Cancel when the dialog cannot
  // be asked.
  InUseAnswer Ask(PatchQuestion question);

  CRunLog& Log;
  PatchProcedure* Procedure = nullptr;
  HWND Window = nullptr;
  HANDLE Thread = nullptr;
  HANDLE Answered = nullptr;  // auto-reset: one answer per question
  HANDLE Running = nullptr;   // manual-reset: set unless paused
  std::atomic<bool> Cancel{false};
  PatchRun Result;  // written by the thread, read after it ended

  SRWLOCK Guard = SRWLOCK_INIT;  // over the members below
  PatchProgressView Latest;
  bool ProgressPosted = false;
  ULONGLONG LastPost = 0;
  PatchQuestion Question;
  InUseAnswer Reply = InUseAnswer::Cancel;
};

}  // namespace shell

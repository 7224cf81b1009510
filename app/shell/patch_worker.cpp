/*
 * Runs the patch procedure on a thread of its own and passes its events to the dialog as posted
 * messages. Start creates the thread, which runs the procedure and then posts WM_PATCH_DONE;
 * Finish joins the thread and hands over Result. Progress figures and questions pass through
 * members kept under one SRW lock. Progress keeps the latest figures and posts again only after
 * TakeProgress has read them, while Ask posts a question and blocks on the auto-reset Answered
 * event. The manual-reset Running event holds the thread at its next progress report while the
 * dialog pauses it.
 */
#include "app/shell/patch_worker.h"

#include "app/shell/patch_run.h"
#include "core/library.h"

namespace shell {

namespace {

// The procedure reports every 64 KiB; the dialog needs far fewer updates.
constexpr ULONGLONG ProgressInterval = 50;  // milliseconds

class ExclusiveGuard {
public:
  // Holds the lock exclusively for its whole scope; copying is deleted so that each acquire is
  // matched by exactly one release.
  explicit ExclusiveGuard(SRWLOCK& lock) : Lock(lock) { AcquireSRWLockExclusive(&Lock); }
  ~ExclusiveGuard() { ReleaseSRWLockExclusive(&Lock); }
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

private:
  SRWLOCK& Lock;
};

std::wstring Wide(const EWideString& text) {
  return text.IsEmpty() ? std::wstring() : std::wstring(reinterpret_cast<const wchar_t*>(text.GetText()));
}

}  // namespace

CPatchWorker::CPatchWorker(CRunLog& log)
    : Log(log),
      Answered(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      Running(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

CPatchWorker::~CPatchWorker() {
  if (Thread) {
    RequestCancel();
    // A question still open would keep the run waiting for ever.
    Answer(InUseAnswer::Cancel);
    // This frees a thread held at a progress report, so it can reach the cancel check and the wait
    // below can end.
    Resume();
    WaitForSingleObject(Thread, INFINITE);
    CloseHandle(Thread);
  }
  if (Answered) CloseHandle(Answered);
  if (Running) CloseHandle(Running);
}

bool CPatchWorker::Start(PatchProcedure& procedure, HWND window) {
  if (Thread || !Answered || !Running) return false;
  Procedure = &procedure;
  Window = window;
  Cancel = false;
  {
    ExclusiveGuard guard(Guard);
    Latest = PatchProgressView();
    ProgressPosted = false;
    LastPost = 0;
  }
  ResetEvent(Answered);
  SetEvent(Running);
  procedure.SetCancelFlag(&Cancel);
  Thread = CreateThread(nullptr, 0, &CPatchWorker::ThreadMain, this, 0, nullptr);
  // When no thread was created, the procedure must not keep a pointer to this worker's cancel
  // flag.
  if (!Thread) procedure.SetCancelFlag(nullptr);
  return Thread != nullptr;
}

DWORD WINAPI CPatchWorker::ThreadMain(void* context) {
  auto* worker = static_cast<CPatchWorker*>(context);
  // The library keeps a record per thread that uses it.
  oklInitializeTask();
  worker->Result = RunPatchProcedure(*worker->Procedure, worker->Log, false);
  oklCloseTask();
  PostMessageW(worker->Window, WM_PATCH_DONE, 0, 0);
  return 0;
}

PatchRun CPatchWorker::Finish() {
  if (!Thread) return PatchRun();
  // Result is read only after the thread has ended, so it needs no lock.
  WaitForSingleObject(Thread, INFINITE);
  CloseHandle(Thread);
  Thread = nullptr;
  Procedure->SetCancelFlag(nullptr);
  return std::move(Result);
}

PatchProgressView CPatchWorker::TakeProgress() {
  ExclusiveGuard guard(Guard);
  ProgressPosted = false;
  return Latest;
}

PatchQuestion CPatchWorker::PendingQuestion() {
  ExclusiveGuard guard(Guard);
  return Question;
}

void CPatchWorker::Answer(InUseAnswer answer) {
  {
    ExclusiveGuard guard(Guard);
    Reply = answer;
  }
  SetEvent(Answered);
}

InUseAnswer CPatchWorker::Ask(PatchQuestion question) {
  {
    ExclusiveGuard guard(Guard);
    Question = std::move(question);
    Reply = InUseAnswer::Cancel;
  }
  // When the question cannot be posted, no answer would ever come, so Cancel is returned instead
  // of waiting for ever.
  if (!PostMessageW(Window, WM_PATCH_QUESTION, 0, 0)) return InUseAnswer::Cancel;
  WaitForSingleObject(Answered, INFINITE);
  ExclusiveGuard guard(Guard);
  return Reply;
}

void CPatchWorker::InstallationFound(const EWideString& directory) { Log.InstallationFound(directory); }

void CPatchWorker::Recovered(const PatchRecovery& recovery) {
  Log.Recovered(recovery);
  // The notice is read before the run goes on.
  PatchQuestion notice;
  notice.What = PatchQuestion::Kind::Recovered;
  notice.Recovery = recovery;
  Ask(std::move(notice));
}

void CPatchWorker::Pause() {
  if (Running) ResetEvent(Running);
}

void CPatchWorker::Resume() {
  if (Running) SetEvent(Running);
}

void CPatchWorker::Progress(const PatchProgress& progress) {
  // Held here while the player decides; nothing is half done at a report.
  WaitForSingleObject(Running, INFINITE);
  bool post = false;
  {
    ExclusiveGuard guard(Guard);
    const bool newPhase = progress.Phase != Latest.Figures.Phase;
    Latest.Figures = progress;
    // The pointer is not kept; its text is copied into File, which is what the dialog's thread
    // reads.
    Latest.Figures.CurrentFile = nullptr;
    if (progress.CurrentFile) Latest.File = Wide(*progress.CurrentFile);
    const ULONGLONG now = GetTickCount64();
    // A phase change posts at once; otherwise posts come at most every 50 ms, and never while an
    // earlier post is still unread. For example, reports 10 ms apart in one phase post about every
    // fifth time.
    if (!ProgressPosted && (newPhase || now - LastPost >= ProgressInterval)) {
      ProgressPosted = true;
      LastPost = now;
      post = true;
    }
  }
  // A failed post clears the flag, so that a later report can try to post again.
  if (post && !PostMessageW(Window, WM_PATCH_PROGRESS, 0, 0)) {
    ExclusiveGuard guard(Guard);
    ProgressPosted = false;
  }
}

InUseAnswer CPatchWorker::FileInUse(const EWideString& path) {
  PatchQuestion question;
  question.What = PatchQuestion::Kind::FileInUse;
  question.Path = Wide(path);
  return Ask(std::move(question));
}

void CPatchWorker::FileWritten(const EWideString& path) { Log.FileWritten(path); }

}  // namespace shell

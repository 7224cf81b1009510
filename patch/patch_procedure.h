// The patch procedure: find the installation directory, open the patch data,
// write every archive file into the installation directory, record the
// files in the uninstall logs and stamp the new version. Portable: the
// Windows dialog, `patch.exe /S` and `kura apply` run it, and each tells the
// user the outcome in its own way.
//
// A run applies completely or not at all:
//   1. the installation directory (registry, or given);
//   2. one patcher at a time: a second one is refused (ApplyError, InUse);
//   3. what a killed run left is undone (or finished, past its commit)
//      before anything else, and the observer is told;
//   4. the patch data are opened and read through once against their
//      digest (or, without one, every entry against its own checks):
//      damaged data are PatchDataNotFound;
//   5. the installed version is judged against the patch's versions (its
//      own resources): a refusal is VersionRefused and writes nothing;
//   6. every folder, target and uninstall log is checked and the free
//      space counted: nothing is written before all of them pass;
//   7. the journal lists every change; each file is staged, the old one
//      kept as a backup, the new one moved in; then the logs;
//   8. "DisplayVersion" is written (the patch's version), the commit mark
//      makes the run count, the backups go.
// A failure or a cancel after step 7 began undoes every change in reverse.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "core/status.h"
#include "core/string.h"
#include "patch/patch_data.h"
#include "patch/patch_failure.h"
#include "patch/patch_plan.h"
#include "patch/patch_transaction.h"
#include "patch/patch_walk.h"
#include "patch/product.h"
#include "patch/version_check.h"

constexpr std::uint32_t CopyBufferSize = 0x10000;

// Where a run is.
enum class PatchPhase : std::uint8_t {
  Recovering,   // dealing with what a killed run left
  Verifying,    // reading the patch data through against their checks
  Checking,     // every folder, target and log, and the free space
  Applying,     // writing the files, then the logs
  Committing,   // stamping the version, removing the backups
  RollingBack,  // undoing every change after a failure or a cancel
};

struct PatchProgress {
  PatchPhase Phase = PatchPhase::Checking;
  std::uint64_t BytesDone = 0;
  std::uint64_t BytesTotal = 0;  // 0 while unknown
  std::uint32_t FilesDone = 0;
  std::uint32_t FilesTotal = 0;  // 0 while unknown
  // The file being checked or written; null between files. Valid during
  // the call only.
  const EWideString* CurrentFile = nullptr;
};

// The answer to a file another program holds.
enum class InUseAnswer : std::uint8_t { Retry, Cancel };

// A killed run's leftovers, dealt with before this run did anything else.
struct PatchRecovery {
  RecoveryReport::Kind What = RecoveryReport::Kind::Nothing;
  std::uint32_t FilesRestored = 0;  // files and logs put back (RolledBack)
};

// What a run tells while it works. Every event does nothing by default.
//
// The events come on the thread that runs the procedure. A window runs
// Run() on a worker thread and keeps its own thread for messages: Progress
// should only store the figures (the window shows them at its own pace);
// FileInUse blocks the run until it returns, so a window asks its question
// on its own thread and hands the answer back; a Cancel button sets the
// flag given to SetCancelFlag, which the run sees between chunks of 64 KiB
// and between files, undoes what it changed and ends Cancelled.
class PatchObserver {
public:
  virtual ~PatchObserver() = default;
  // The run has looked for the installation directory: it ends with one
  // separator, or is empty when the product is not installed.
  virtual void InstallationFound(const EWideString& directory) {}
  // A killed run's leftovers were dealt with (What is not Nothing), before
  // the patch data are opened: the recovery notice to show. A recovery that
  // failed is not told here but as the run's Failure (step Recover) with
  // LeftToRestore.
  virtual void Recovered(const PatchRecovery& recovery) {}
  // Between chunks of 64 KiB and between files, in every phase: often, so
  // a window should show it at a pace of its own.
  virtual void Progress(const PatchProgress& progress) {}
  // `path` is held by another program (the game is running). Retry checks
  // it again; Cancel fails the run with the cause InUse. Without an
  // answer: Cancel.
  virtual InUseAnswer FileInUse(const EWideString& path) { return InUseAnswer::Cancel; }
  // After the run committed, each file written, in archive order.
  virtual void FileWritten(const EWideString& path) {}
};

// What one run came to.
struct PatchRun {
  PatchOutcome Outcome = PatchOutcome::Applied;
  // Where and why it failed: set for PatchDataNotFound and ApplyError.
  std::optional<PatchFailure> Failure;
  // Why the installation's version refused the patch: set for VersionRefused.
  std::optional<VersionRefusal> Refusal;
  // Set when the run found a killed run's leftovers (also when it could
  // not deal with them: then Failure says why).
  std::optional<PatchRecovery> Recovery;
  // When a rollback could not be completed: the files whose old version
  // is not back in place (the journal stays, and the next run tries
  // again). Empty otherwise.
  std::vector<UnrestoredFile> LeftToRestore;
};

class PatchProcedure {
public:
  // `observer` (not owned; may be null) hears of every run.
  explicit PatchProcedure(PatchObserver* observer = nullptr);
  PatchProcedure(const PatchProcedure&) = delete;
  PatchProcedure& operator=(const PatchProcedure&) = delete;

  // Takes the installation directory from the caller instead of the
  // registry. The registry is then left alone: "DisplayVersion" is not
  // written either.
  void SetInstallDirectory(const EWideString& directory);
  // Reads the patch data from this file instead of the running executable:
  // a patch executable, or a bare archive.
  void SetPatchDataFile(const EWideString& path);
  // The run stops as soon as it sees `flag` set (checked between chunks of
  // 64 KiB and between files; may be set from any thread or a signal
  // handler), undoes what it changed and ends Cancelled. Not owned; null:
  // no cancelling.
  void SetCancelFlag(const std::atomic<bool>* flag);

  // The whole procedure, once: the steps above in order. It may run again
  // (after the product was installed, say); each run starts afresh.
  PatchRun Run();

  // The installation directory ending with one separator, or empty when the
  // product is not installed.
  EWideString GetInstallLocation() const;
  // Opens the patch data; nothing on success, else where and why it failed.
  std::optional<PatchFailure> OpenPatchData();
  // Checks, then applies the archive's current directory to `target`
  // (ending with a separator) as one transaction, recording the files in
  // each level's uninstall log; "DisplayVersion" is not written. Nothing on
  // success, else the failure after which nothing was changed.
  std::optional<PatchFailure> ExtractDirectory(const EWideString& target);
  // Writes "DisplayVersion"; with the installation directory given by the
  // caller, nothing is written.
  Status SetDisplayVersion(const char* version) const;

private:
  class Planner;
  class Applier;

  // Steps 6 to 8 of a run, into `run`; `stampVersion` (null: none) is
  // written to "DisplayVersion" before the commit.
  void Transact(const EWideString& target, const char* stampVersion, PatchRun& run);
  // Step 5: false when the run ends there (`run` says how); else
  // `version` is the version the patch stamps.
  bool CheckVersions(PatchRun& run, std::string& version);
  std::optional<PatchFailure> VerifyPatchData();
  std::optional<PatchFailure> ReadEveryEntry();
  std::optional<PatchFailure> CheckAndPlan(const EWideString& target, EPatchPlan& plan);
  std::optional<PatchFailure> ApplyFile(EPatchTransaction& transaction, const PlannedFile& file,
                                        const EKURAArchive::EFileEntry& entry);
  std::optional<PatchFailure> ApplyLog(EPatchTransaction& transaction, PlannedLevel& level);
  // Undoes the transaction's changes after `failure`, into `run`.
  void RollBack(EPatchTransaction& transaction, PatchFailure failure, PatchRun& run);
  // Steps 2 and 3: false when the run ends there (`run` says how).
  bool Recover(const EWideString& location, PatchRun& run);
  // The saved "DisplayVersion", or none when the registry is left alone or
  // cannot be read (it is then not written either).
  std::optional<ERegistryKey::SavedValue> SaveDisplayVersion() const;
  EPatchTransaction::VersionRestorer VersionRestorer() const;

  bool CancelRequested() const { return CancelFlag && CancelFlag->load(); }
  void Report(const PatchProgress& progress) const;
  // Whether the caller says to try `path` again.
  bool RetryInUse(const EWideString& path) const;

  PatchObserver* Observer;
  const std::atomic<bool>* CancelFlag = nullptr;
  EWideString ExplicitInstallDirectory;
  bool HasExplicitInstallDirectory = false;
  EWideString ExplicitPatchData;
  bool HasExplicitPatchData = false;
  bool ExplicitPathLost = false;  // a path above could not be copied whole
  std::unique_ptr<std::uint8_t[], OSLHeapBlockDeleter> CopyBuffer;
  PatchData Data;
  EWideString PatchPath;  // the file the patch data came from
  PatchProgress Progress;  // of the phase under way
};

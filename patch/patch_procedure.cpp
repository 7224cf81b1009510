#include "patch/patch_procedure.h"

#include "core/heap.h"
#include "core/heap_failures.h"
#include "core/path.h"
#include "core/utf8.h"
#include "files/file_status.h"
#include "files/registry_key.h"
#include "files/staged_file.h"
#include "patch/path_separator.h"
#include "patch/uninstall_log.h"
#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/file_system.h"
#include "platform/instance_lock.h"
#include "platform/module_path.h"

namespace {

// A 32-bit installer registered the product in the 32-bit view; the
// x86_64 build must look there too.
constexpr std::uint32_t UninstallKeyAccess = platform::KeyAllAccess | platform::KeyWow64_32Key;

constexpr char AnotherPatcher[] = "another patch is being applied to this installation";
constexpr char InstallationMissing[] = "the installation folder does not exist";
constexpr char FolderMissing[] = "the folder does not exist";
constexpr char LinkLeadsOutside[] = "a link on the way leads outside the installation folder";
constexpr char OtherVolume[] = "the folder lies on another volume than the installation folder";
constexpr char NameNotSpelt[] = "the name cannot be spelt in the system's character set";
constexpr char TargetIsFolder[] = "a folder stands where the file goes";
constexpr char TargetNotAFile[] = "no plain file stands where the file goes";
constexpr char TargetReadOnly[] = "the file is read-only";
constexpr char TargetNotWritable[] = "the file cannot be opened for writing";
constexpr char TargetInUse[] = "the file is in use by another program";
constexpr char ReplacesLog[] = "the entry would replace the uninstall log";
constexpr char ReservedName[] = "the name is the patcher's own work folder";
constexpr char NoRoom[] = "the disk has not enough room for the new files";
constexpr char EntryDamaged[] = "the entry ends short or fails its check";
constexpr char PlanMismatch[] = "the archive changed while it was applied";
constexpr char Cancelled[] = "cancelled";

// Source texts are UTF-8; registry names are bytes in the ANSI code page.
EString ToAnsi(const char* utf8) { return EString(UTF8ToUnicode(utf8)); }

int OpenUninstallKey(ERegistryKey& key) {
  return key.Open(platform::RegistryRoot::LocalMachine, ToAnsi(UninstallKeyName).GetText(), UninstallKeyAccess);
}

// One patcher per product: the lock's name comes from the uninstall key, so
// that another product's patcher may run meanwhile.
std::string LockName() {
  std::string name = std::string("kura-patch:") + UninstallKeyName;
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

EWideString WithTrailingSeparator(EWideString directory) {
  if (directory.IsEmpty()) return directory;
  if (directory[directory.GetLength() - 1] == char16_t(PathSeparator)) return directory;
  const std::uint32_t length = directory.GetLength();
  directory.Append(char16_t(PathSeparator));
  // Without its separator every file would land beside the directory.
  return directory.GetLength() == length + 1 ? directory : EWideString();
}

EWideString WithoutTrailingSeparator(const EWideString& directory) {
  const std::uint32_t length = directory.GetLength();
  if (length > 1 && directory[length - 1] == char16_t(PathSeparator)) return directory.Left(length - 1);
  return directory;
}

PatchFailure CancelledRun(const EWideString& path) {
  return PatchFailure(path, PatchStep::Commit, Status(StatusCode::Cancelled, Cancelled));
}

bool IsCancel(const PatchFailure& failure) { return failure.Cause == StatusCode::Cancelled; }

// The failure with the system's own words for its cause.
PatchFailure FileFailure(const EWideString& path, PatchStep step, Status cause) {
  PatchFailure failure(path, step, cause);
  if (cause.GetCode() == StatusCode::IoError || cause.GetCode() == StatusCode::AccessDenied) {
    failure.SystemReason = platform::LastFileErrorText();
  }
  return failure;
}

// The scope of the one-patcher lock.
class PatcherLock {
public:
  ~PatcherLock() { platform::ReleaseInstanceLock(Handle); }
  platform::InstanceLockResult Acquire(const EWideString& directory) {
    return platform::AcquireInstanceLock(LockName().c_str(), directory.GetText(), &Handle);
  }

private:
  platform::InstanceLockHandle Handle = nullptr;
};

}  // namespace

// Step 6: walks the archive and checks everything the run will touch,
// writing nothing. Every level's log is opened, read and kept open without
// sharing, and its records are added in memory.
class PatchProcedure::Planner : public PatchWalkVisitor {
public:
  Planner(PatchProcedure& procedure, EPatchPlan& plan, const EWideString& installDirectory)
      : Procedure(procedure), Plan(plan), InstallDirectory(installDirectory) {}

  std::optional<PatchFailure> Start(const EWideString& installDirectory) {
    const EWideString folder = WithoutTrailingSeparator(InstallDirectory);
    // A folder that lost its path for want of memory would be another one.
    if (installDirectory.IsEmpty() || InstallDirectory.GetLength() != installDirectory.GetLength() ||
        folder.IsEmpty()) {
      return PatchFailure(installDirectory, PatchStep::CheckFolder, Status(StatusCode::OutOfMemory));
    }
    platform::PathInfo info;
    if (!platform::GetPathInfo(folder.GetText(), &info) || !info.Exists ||
        !info.IsDirectory || !platform::ResolvePath(InstallDirectory.GetText(), &ResolvedInstall)) {
      return PatchFailure(InstallDirectory, PatchStep::CheckFolder, Status(StatusCode::NotFound, InstallationMissing));
    }
    if (ResolvedInstall.back() != char16_t(PathSeparator)) ResolvedInstall += char16_t(PathSeparator);
    InstallVolume = info.Volume;
    return std::nullopt;
  }

  std::optional<PatchFailure> EnterLevel(const PatchWalkLevel& level) override {
    PlannedLevel planned;
    planned.Target = level.Target;
    planned.Relative = level.Relative;
    // A folder that lost its path for want of memory would be another one.
    if (planned.Target.GetLength() != level.Target.GetLength() ||
        planned.Relative.GetLength() != level.Relative.GetLength()) {
      return PatchFailure(level.Target, PatchStep::CheckFolder, Status(StatusCode::OutOfMemory));
    }
    Plan.Levels.push_back(std::move(planned));
    Missing.resize(level.Depth + 1);
    // A missing folder fails the first file that would go into it or
    // below; a level without files needs no folder, as ever.
    Missing[level.Depth] = level.Depth > 0 ? Missing[level.Depth - 1] : EWideString();
    if (!Missing[level.Depth].IsEmpty()) return std::nullopt;
    const EWideString folder = WithoutTrailingSeparator(level.Target);
    if (folder.IsEmpty()) return PatchFailure(level.Target, PatchStep::CheckFolder, Status(StatusCode::OutOfMemory));
    platform::PathInfo info;
    if (!platform::GetPathInfo(folder.GetText(), &info)) {
      return FileFailure(level.Target, PatchStep::CheckFolder, LastFileStatus());
    }
    if (!info.Exists || (!info.IsDirectory && !info.IsLink)) {
      Missing[level.Depth] = level.Target;
      return std::nullopt;
    }
    if (std::optional<PatchFailure> failure = CheckFolderPlace(level.Target)) return failure;
    return OpenLog(Plan.Levels.back());
  }

  std::optional<PatchFailure> VisitFile(const PatchWalkLevel& level, const EKURAArchive::EFileEntry& entry,
                                        const EWideString& name) override {
    if (Procedure.CancelRequested()) return CancelledRun(level.Target + name);
    PlannedFile file;
    file.Level = level.Index;
    file.Target = level.Target + name;
    file.Relative = level.Relative + name;
    // A path that lost a part for want of memory would name another file:
    // the folder itself, or one at the root.
    if (file.Target.GetLength() != level.Target.GetLength() + name.GetLength() ||
        file.Relative.GetLength() != level.Relative.GetLength() + name.GetLength()) {
      return PatchFailure(level.Target, PatchStep::CheckTarget, Status(StatusCode::OutOfMemory));
    }
    file.Size = entry.Length;
    if (!Missing[level.Depth].IsEmpty()) {
      PatchFailure failure(file.Target, PatchStep::CheckFolder, Status(StatusCode::NotFound, FolderMissing));
      failure.Related = Missing[level.Depth];
      return failure;
    }
    PlannedLevel& planned = Plan.Levels[level.Index];
    if (planned.Log && name.CompareNoCase(EWideString(UninstallLogName)) == 0) {
      return PatchFailure(file.Target, PatchStep::CheckNames, Status(StatusCode::AlreadyExists, ReplacesLog));
    }
    if (std::optional<PatchFailure> failure = CheckTarget(file)) return failure;
    if (planned.Log && !planned.Log->AddFile(name)) {
      return PatchFailure(planned.Log->GetPath(), PatchStep::CheckLog, Status(StatusCode::OutOfMemory));
    }
    Plan.Bytes += file.Size;
    Plan.Files.push_back(std::move(file));
    PatchProgress progress;
    progress.Phase = PatchPhase::Checking;
    progress.FilesDone = static_cast<std::uint32_t>(Plan.Files.size());
    progress.CurrentFile = &Plan.Files.back().Target;
    Procedure.Report(progress);
    return std::nullopt;
  }

private:
  bool Inside(const EWideString& path) const {
    std::u16string resolved;
    if (!platform::ResolvePath(path.GetText(), &resolved)) return false;
    if (resolved.back() != char16_t(PathSeparator)) resolved += char16_t(PathSeparator);
    return resolved.compare(0, ResolvedInstall.size(), ResolvedInstall) == 0;
  }

  // The first link on the way from the installation folder to `path`.
  EWideString FirstLinkTo(const EWideString& path) const {
    for (std::uint32_t i = InstallDirectory.GetLength(); i < path.GetLength(); ++i) {
      if (path[i] != char16_t(PathSeparator) && i + 1 != path.GetLength()) continue;
      const EWideString part = path.Left(path[i] == char16_t(PathSeparator) ? i : i + 1);
      platform::PathInfo info;
      if (platform::GetPathInfo(part.GetText(), &info) && info.IsLink) return part;
    }
    return path;
  }

  // A folder reached through a link that leads elsewhere, or on another
  // volume, would take the files somewhere the installation is not.
  std::optional<PatchFailure> CheckFolderPlace(const EWideString& folder) {
    if (!Inside(folder)) {
      PatchFailure failure(folder, PatchStep::CheckFolder, Status(StatusCode::AccessDenied, LinkLeadsOutside));
      failure.Related = FirstLinkTo(folder);
      return failure;
    }
    const EWideString own = WithoutTrailingSeparator(folder);
    if (own.IsEmpty()) return PatchFailure(folder, PatchStep::CheckFolder, Status(StatusCode::OutOfMemory));
    platform::PathInfo info;
    if (platform::GetPathInfo(own.GetText(), &info) && info.IsLink) {
      platform::GetPathInfo(folder.GetText(), &info);  // the folder the link leads to
    }
    if (info.Volume != InstallVolume) {
      return PatchFailure(folder, PatchStep::CheckFolder, Status(StatusCode::Unsupported, OtherVolume));
    }
    return std::nullopt;
  }

  std::optional<PatchFailure> OpenLog(PlannedLevel& level) {
    auto log = std::make_unique<EUninstallLog>();
    const Status opened = log->Open(level.Target);
    if (opened == StatusCode::NotFound) return std::nullopt;
    if (opened.Failed()) return FileFailure(log->GetPath(), PatchStep::CheckLog, opened);
    log->FindDirectory(level.Target);
    level.Log = std::move(log);
    return std::nullopt;
  }

  std::optional<PatchFailure> CheckTarget(PlannedFile& file) {
    const EWideString& target = file.Target;
    if (!platform::CanNamePath(target.GetText())) {
      return PatchFailure(target, PatchStep::CheckTarget, Status(StatusCode::Unsupported, NameNotSpelt));
    }
    platform::PathInfo info;
    if (!platform::GetPathInfo(target.GetText(), &info)) {
      return FileFailure(target, PatchStep::CheckTarget, LastFileStatus());
    }
    file.Exists = info.Exists;
    if (!info.Exists) return std::nullopt;
    if (info.IsDirectory) {
      return PatchFailure(target, PatchStep::CheckTarget, Status(StatusCode::InvalidArgument, TargetIsFolder));
    }
    if (info.IsLink && !Inside(target)) {
      PatchFailure failure(target, PatchStep::CheckTarget, Status(StatusCode::AccessDenied, LinkLeadsOutside));
      failure.Related = target;
      return failure;
    }
    if (!info.IsRegular && !info.IsLink) {
      return PatchFailure(target, PatchStep::CheckTarget, Status(StatusCode::Unsupported, TargetNotAFile));
    }
    if (info.ReadOnly) {
      return PatchFailure(target, PatchStep::CheckTarget, Status(StatusCode::AccessDenied, TargetReadOnly));
    }
    // The open that overwriting it in place would have needed, without
    // sharing: a file another program holds is found here, before anything
    // is written, and the caller may have it closed and try again.
    for (;;) {
      platform::FileHandle probe = platform::OpenFile(target.GetText(), platform::FileWrite);
      if (probe) {
        platform::CloseFile(probe);
        return std::nullopt;
      }
      const Status cause = LastFileStatus(TargetNotWritable);
      if (cause == StatusCode::InUse) {
        if (Procedure.RetryInUse(target)) continue;
        return PatchFailure(target, PatchStep::CheckTarget, Status(StatusCode::InUse, TargetInUse));
      }
      return FileFailure(target, PatchStep::CheckTarget, cause);
    }
  }

  PatchProcedure& Procedure;
  EPatchPlan& Plan;
  EWideString InstallDirectory;
  std::u16string ResolvedInstall;  // ending with a separator
  std::uint64_t InstallVolume = 0;
  // Per depth of the walk: the topmost missing folder above or at it
  // (empty: the folder is there).
  std::vector<EWideString> Missing;
};

// Step 6: walks the archive again, meeting the planned files in the same
// order, and puts each in place.
class PatchProcedure::Applier : public PatchWalkVisitor {
public:
  Applier(PatchProcedure& procedure, EPatchPlan& plan, EPatchTransaction& transaction)
      : Procedure(procedure), Plan(plan), Transaction(transaction) {}

  std::optional<PatchFailure> VisitFile(const PatchWalkLevel& level, const EKURAArchive::EFileEntry& entry,
                                        const EWideString& name) override {
    const EWideString target = level.Target + name;
    if (target.GetLength() != level.Target.GetLength() + name.GetLength()) {
      return PatchFailure(level.Target, PatchStep::WriteTarget, Status(StatusCode::OutOfMemory));
    }
    if (Next >= Plan.Files.size() || Plan.Files[Next].Target.Compare(target) != 0) {
      return PatchFailure(target, PatchStep::ReadEntry, Status(StatusCode::Damaged, PlanMismatch));
    }
    return Procedure.ApplyFile(Transaction, Plan.Files[Next++], entry);
  }

private:
  PatchProcedure& Procedure;
  EPatchPlan& Plan;
  EPatchTransaction& Transaction;
  std::size_t Next = 0;
};

PatchProcedure::PatchProcedure(PatchObserver* observer) : Observer(observer) {}

void PatchProcedure::SetInstallDirectory(const EWideString& directory) {
  ExplicitInstallDirectory = directory;
  HasExplicitInstallDirectory = true;
  if (ExplicitInstallDirectory.GetLength() != directory.GetLength()) ExplicitPathLost = true;
}

void PatchProcedure::SetPatchDataFile(const EWideString& path) {
  ExplicitPatchData = path;
  HasExplicitPatchData = true;
  if (ExplicitPatchData.GetLength() != path.GetLength()) ExplicitPathLost = true;
}

void PatchProcedure::SetCancelFlag(const std::atomic<bool>* flag) { CancelFlag = flag; }

void PatchProcedure::Report(const PatchProgress& progress) const {
  if (Observer) Observer->Progress(progress);
}

bool PatchProcedure::RetryInUse(const EWideString& path) const {
  return Observer && !CancelRequested() && Observer->FileInUse(path) == InUseAnswer::Retry;
}

PatchRun PatchProcedure::Run() {
  PatchRun run;
  const std::uint64_t failures = HeapFailureCount();
  const EWideString location = GetInstallLocation();
  // Running out of memory here says nothing about the installation: an
  // error, nothing changed.
  if (ExplicitPathLost || (location.IsEmpty() && HeapFailureCount() != failures)) {
    run.Outcome = PatchOutcome::ApplyError;
    run.Failure = PatchFailure(location, PatchStep::WriteTarget, Status(StatusCode::OutOfMemory));
    return run;
  }
  if (Observer) Observer->InstallationFound(location);
  if (location.IsEmpty()) {
    run.Outcome = PatchOutcome::NotInstalled;
    return run;
  }
  PatcherLock lock;
  switch (lock.Acquire(location)) {
    case platform::InstanceLockResult::Acquired:
      break;
    case platform::InstanceLockResult::HeldElsewhere:
      run.Outcome = PatchOutcome::ApplyError;
      run.Failure = PatchFailure(location, PatchStep::Lock, Status(StatusCode::InUse, AnotherPatcher));
      return run;
    case platform::InstanceLockResult::Failed: {
      const Status cause = LastFileStatus();
      run.Outcome = PatchOutcome::ApplyError;
      run.Failure = cause == StatusCode::NotFound
                        ? PatchFailure(location, PatchStep::CheckFolder, Status(StatusCode::NotFound, InstallationMissing))
                        : FileFailure(location, PatchStep::Lock, cause);
      return run;
    }
  }
  if (!Recover(location, run)) return run;
  run.Failure = OpenPatchData();
  if (run.Failure) {
    run.Outcome = PatchOutcome::PatchDataNotFound;
    return run;
  }
  run.Failure = VerifyPatchData();
  if (run.Failure) {
    run.Outcome = IsCancel(*run.Failure) ? PatchOutcome::Cancelled : PatchOutcome::PatchDataNotFound;
    if (IsCancel(*run.Failure)) run.Failure.reset();
    return run;
  }
  std::string version;
  if (!CheckVersions(run, version)) return run;
  Transact(location, HasExplicitInstallDirectory ? nullptr : version.c_str(), run);
  return run;
}

bool PatchProcedure::CheckVersions(PatchRun& run, std::string& version) {
  // Before anything is written. The installed version is known only where
  // the registry names the installation.
  Expected<VersionVerdict> verdict = CheckPatchVersions(PatchPath, !HasExplicitInstallDirectory);
  if (!verdict.IsOk()) {
    run.Failure = PatchFailure(PatchPath, PatchStep::FindPatchData, verdict.GetStatus());
    run.Outcome = PatchOutcome::PatchDataNotFound;
    return false;
  }
  if (verdict->Refusal) {
    run.Refusal = verdict->Refusal;
    run.Outcome = PatchOutcome::VersionRefused;
    return false;
  }
  version = verdict->Versions.Version.GetText();
  return true;
}

bool PatchProcedure::Recover(const EWideString& location, PatchRun& run) {
  EPatchTransaction leftovers(location);
  PatchProgress progress;
  progress.Phase = PatchPhase::Recovering;
  const RecoveryReport report = leftovers.Recover(VersionRestorer());
  if (report.What != RecoveryReport::Kind::Nothing) {
    Report(progress);
    run.Recovery = PatchRecovery{report.What, report.Undo.Restored};
  }
  if (report.Failure.Failed()) {
    run.Outcome = PatchOutcome::ApplyError;
    run.Failure = FileFailure(report.FailurePath, PatchStep::Recover, report.Failure);
    run.LeftToRestore = report.Undo.Left;
    return false;
  }
  if (run.Recovery && Observer) Observer->Recovered(*run.Recovery);
  return true;
}

EWideString PatchProcedure::GetInstallLocation() const {
  if (HasExplicitInstallDirectory) return WithTrailingSeparator(ExplicitInstallDirectory);
  ERegistryKey key;
  if (OpenUninstallKey(key) != 0) return EWideString();
  // Read as UTF-16: a folder outside the ANSI code page is named exactly,
  // never by a lookalike the conversion picked.
  EWideString location = key.QueryWideString(ToAnsi(InstallLocationValue).GetText());
  key.Close();
  return WithTrailingSeparator(location);
}

std::optional<PatchFailure> PatchProcedure::OpenPatchData() {
  // The path is read again by the version check: a copy cut short for want
  // of memory must not send it to another file.
  if (HasExplicitPatchData) {
    PatchPath = ExplicitPatchData;
    if (PatchPath.GetLength() != ExplicitPatchData.GetLength()) {
      return PatchFailure(ExplicitPatchData, PatchStep::FindPatchData, Status(StatusCode::OutOfMemory));
    }
    return Data.OpenFile(ExplicitPatchData);
  }
  const std::u16string module = platform::GetModulePathWide();
  PatchPath = EWideString(module.c_str());
  if (PatchPath.GetLength() != module.size()) {
    return PatchFailure(PatchPath, PatchStep::FindPatchData, Status(StatusCode::OutOfMemory));
  }
  return Data.OpenOwnExecutable();
}

std::optional<PatchFailure> PatchProcedure::VerifyPatchData() {
  PatchProgress progress;
  progress.Phase = PatchPhase::Verifying;
  Expected<bool> verified = Data.VerifyDigest([&](std::uint64_t done, std::uint64_t total) {
    progress.BytesDone = done;
    progress.BytesTotal = total;
    Report(progress);
    return !CancelRequested();
  });
  if (!verified.IsOk()) {
    if (verified.GetStatus() == StatusCode::Cancelled) return CancelledRun(PatchPath);
    return PatchFailure(PatchPath, PatchStep::VerifyPatchData, verified.GetStatus());
  }
  if (*verified) return std::nullopt;
  // Made before digests: every check the entries carry is verified by
  // reading them through once, before anything is written.
  return ReadEveryEntry();
}

std::optional<PatchFailure> PatchProcedure::ReadEveryEntry() {
  if (!CopyBuffer) {
    CopyBuffer.reset(static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, CopyBufferSize, 0)));
    if (!CopyBuffer) return PatchFailure(PatchPath, PatchStep::VerifyPatchData, Status(StatusCode::OutOfMemory));
  }
  class Reader : public PatchWalkVisitor {
  public:
    Reader(PatchProcedure& procedure) : Procedure(procedure) { Progress.Phase = PatchPhase::Verifying; }

    std::optional<PatchFailure> VisitFile(const PatchWalkLevel& level, const EKURAArchive::EFileEntry& entry,
                                          const EWideString& name) override {
      EKURAArchive& archive = Procedure.Data.GetArchive();
      PatchFailure damaged(Procedure.PatchPath, PatchStep::VerifyPatchData, Status(StatusCode::Damaged, EntryDamaged));
      damaged.Related = level.Relative + name;
      const std::uint64_t failures = HeapFailureCount();
      // An entry that could not be read for want of memory is not damaged.
      auto failed = [&] {
        if (HeapFailureCount() != failures) damaged.Cause = Status(StatusCode::OutOfMemory);
        return damaged;
      };
      if (archive.OpenEntry(entry, nullptr, 1).Failed()) return failed();
      for (std::uint64_t done = 0; done < entry.Length;) {
        if (Procedure.CancelRequested()) {
          archive.CloseEntry().Ignore();
          return CancelledRun(Procedure.PatchPath);
        }
        const std::uint64_t rest = entry.Length - done;
        const std::uint32_t want = rest < CopyBufferSize ? static_cast<std::uint32_t>(rest) : CopyBufferSize;
        if (archive.Read(Procedure.CopyBuffer.get(), want) != want) {
          archive.CloseEntry().Ignore();
          return failed();
        }
        done += want;
        Progress.BytesDone += want;
        Procedure.Report(Progress);
      }
      if (archive.CloseEntry().Failed()) return failed();
      ++Progress.FilesDone;
      return std::nullopt;
    }

  private:
    PatchProcedure& Procedure;
    PatchProgress Progress;
  };
  Reader reader(*this);
  std::optional<PatchFailure> failure = WalkPatchArchive(Data.GetArchive(), EWideString(), reader);
  if (!failure || IsCancel(*failure) || failure->Step == PatchStep::VerifyPatchData) return failure;
  // A subdirectory that does not open is damaged patch data too. Unsafe
  // names and trees too deep are refused, with the installation's paths,
  // when the run checks its targets.
  if (failure->Step == PatchStep::EnterDirectory && failure->Cause != StatusCode::LimitExceeded) {
    PatchFailure damaged(PatchPath, PatchStep::VerifyPatchData, failure->Cause);
    damaged.Related = failure->Path;
    return damaged;
  }
  return std::nullopt;
}

std::optional<PatchFailure> PatchProcedure::CheckAndPlan(const EWideString& target, EPatchPlan& plan) {
  Planner planner(*this, plan, target);
  if (std::optional<PatchFailure> failure = planner.Start(target)) return failure;
  // Backups and stages live in a folder of this name: an archive must not
  // bring one of its own.
  if (Data.GetArchive().FindFile(PatchWorkFolderName)) {
    return PatchFailure(target + EWideString(PatchWorkFolderName), PatchStep::CheckNames,
                        Status(StatusCode::AlreadyExists, ReservedName));
  }
  if (std::optional<PatchFailure> failure = WalkPatchArchive(Data.GetArchive(), target, planner)) return failure;
  std::uint64_t free = 0;
  if (platform::GetVolumeFreeSpace(target.GetText(), &free) && free < plan.SpaceNeeded()) {
    return PatchFailure(target, PatchStep::CheckSpace, Status(StatusCode::NoSpace, NoRoom));
  }
  return std::nullopt;
}

std::optional<PatchFailure> PatchProcedure::ExtractDirectory(const EWideString& target) {
  PatchRun run;
  Transact(WithTrailingSeparator(target), nullptr, run);
  return run.Failure;
}

void PatchProcedure::Transact(const EWideString& target, const char* stampVersion, PatchRun& run) {
  auto fail = [&run](PatchFailure failure) {
    run.Outcome = IsCancel(failure) ? PatchOutcome::Cancelled : PatchOutcome::ApplyError;
    if (!IsCancel(failure)) run.Failure = std::move(failure);
  };
  if (!CopyBuffer) {
    CopyBuffer.reset(static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, CopyBufferSize, 0)));
    if (!CopyBuffer) return fail(PatchFailure(target, PatchStep::WriteTarget, Status(StatusCode::OutOfMemory)));
  }
  // Nothing is written before every check has passed.
  EPatchPlan plan;
  if (std::optional<PatchFailure> failure = CheckAndPlan(target, plan)) return fail(*failure);
  if (CancelRequested()) return fail(CancelledRun(target));

  const std::optional<ERegistryKey::SavedValue> version = stampVersion ? SaveDisplayVersion() : std::nullopt;
  std::vector<JournalChange> changes = plan.NumberChanges();
  // A change whose path lost a part for want of memory would be journalled
  // as another file, or as a folder.
  bool whole = changes.size() >= plan.Files.size();
  for (const PlannedFile& file : plan.Files) {
    whole = whole && file.Change < changes.size() && changes[file.Change].Path.GetLength() == file.Relative.GetLength();
  }
  for (const PlannedLevel& level : plan.Levels) {
    if (!level.Log) continue;
    whole = whole && level.LogChange < changes.size() &&
            changes[level.LogChange].Path.GetLength() == level.Relative.GetLength() + EString::TextLength(UninstallLogName);
  }
  if (!whole) return fail(PatchFailure(target, PatchStep::WriteJournal, Status(StatusCode::OutOfMemory)));
  EPatchTransaction transaction(target);
  if (Status begun = transaction.Begin(std::move(changes), version); begun.Failed()) {
    return RollBack(transaction, FileFailure(transaction.GetWorkFolder(), PatchStep::WriteJournal, begun), run);
  }
  Progress = PatchProgress();
  Progress.Phase = PatchPhase::Applying;
  Progress.BytesTotal = plan.Bytes;
  Progress.FilesTotal = static_cast<std::uint32_t>(plan.Files.size());
  Report(Progress);
  Applier applier(*this, plan, transaction);
  if (std::optional<PatchFailure> failure = WalkPatchArchive(Data.GetArchive(), target, applier)) {
    return RollBack(transaction, *failure, run);
  }
  for (PlannedLevel& level : plan.Levels) {
    if (!level.Log) continue;
    if (std::optional<PatchFailure> failure = ApplyLog(transaction, level)) return RollBack(transaction, *failure, run);
  }
  if (CancelRequested()) return RollBack(transaction, CancelledRun(target), run);

  Progress.Phase = PatchPhase::Committing;
  Progress.CurrentFile = nullptr;
  Report(Progress);
  // Last, so that a run that fails before has nothing to take back but
  // files; the version is not worth failing the patch for.
  if (version) SetDisplayVersion(stampVersion).Ignore();
  if (Status committed = transaction.Commit(); committed.Failed()) {
    return RollBack(transaction, FileFailure(target, PatchStep::Commit, committed), run);
  }
  transaction.Finish();
  for (PlannedLevel& level : plan.Levels) {
    if (level.Log) level.Log->Close();
  }
  if (Observer) {
    for (const PlannedFile& file : plan.Files) Observer->FileWritten(file.Target);
  }
  run.Outcome = PatchOutcome::Applied;
}

std::optional<PatchFailure> PatchProcedure::ApplyFile(EPatchTransaction& transaction, const PlannedFile& file,
                                                      const EKURAArchive::EFileEntry& entry) {
  EKURAArchive& archive = Data.GetArchive();
  const EWideString& target = file.Target;
  const PatchFailure damagedEntry(target, PatchStep::ReadEntry, Status(StatusCode::Damaged, EntryDamaged));
  const std::uint64_t bytesBefore = Progress.BytesDone;
  for (;;) {
    // An entry that could not be read for want of memory is not damaged.
    const std::uint64_t failures = HeapFailureCount();
    auto damaged = [&] {
      if (HeapFailureCount() == failures) return damagedEntry;
      return PatchFailure(target, PatchStep::ReadEntry, Status(StatusCode::OutOfMemory));
    };
    if (CancelRequested()) return CancelledRun(target);
    Progress.BytesDone = bytesBefore;
    Progress.CurrentFile = &target;
    Report(Progress);
    EStagedFile stage;
    if (stage.Open(target, transaction.GetWorkFolder()) != 0) {
      if (HeapFailureCount() != failures) return damaged();
      return FileFailure(target, PatchStep::WriteTarget, LastFileStatus());
    }
    if (archive.OpenEntry(entry, nullptr, 1).Failed()) {
      if (HeapFailureCount() != failures) return damaged();
      return PatchFailure(target, PatchStep::OpenEntry, Status(StatusCode::Damaged));
    }
    // Piece by piece, so that progress and a cancel are seen in between.
    // Stored entries are copied by the system from file to file where it
    // can.
    for (std::uint64_t done = 0; done < entry.Length;) {
      const std::uint64_t rest = entry.Length - done;
      const std::uint32_t want = rest < CopyBufferSize ? static_cast<std::uint32_t>(rest) : CopyBufferSize;
      const std::uint64_t copied = archive.CopyTo(stage.GetFile(), want, CopyBuffer.get(), CopyBufferSize);
      if (copied != want) {
        // An archive that moved past what was written gave more than the
        // disk took.
        const Status written = LastFileStatus();
        const bool writeFailed = archive.GetLargePosition() > done + copied;
        archive.CloseEntry().Ignore();
        if (writeFailed) return FileFailure(target, PatchStep::WriteTarget, written);
        return damaged();
      }
      done += want;
      Progress.BytesDone += want;
      Report(Progress);
      if (CancelRequested()) {
        archive.CloseEntry().Ignore();
        return CancelledRun(target);
      }
    }
    // An entry whose check does not match is damaged: it must not replace
    // anything.
    if (archive.CloseEntry().Failed()) return damaged();
    const Status applied = transaction.Apply(file.Change, stage);
    if (applied.IsOk()) break;
    if (applied == StatusCode::InUse && RetryInUse(target)) continue;
    return FileFailure(target, PatchStep::WriteTarget, applied);
  }
  ++Progress.FilesDone;
  Progress.CurrentFile = nullptr;
  Report(Progress);
  return std::nullopt;
}

std::optional<PatchFailure> PatchProcedure::ApplyLog(EPatchTransaction& transaction, PlannedLevel& level) {
  EUninstallLog& log = *level.Log;
  const EWideString& path = log.GetPath();
  for (;;) {
    if (CancelRequested()) return CancelledRun(path);
    // Held without sharing until now; Windows moves nothing over a file
    // that is open.
    log.ReleaseFile();
    EStagedFile stage;
    const std::uint64_t failures = HeapFailureCount();
    if (stage.Open(path, transaction.GetWorkFolder()) != 0) {
      if (HeapFailureCount() != failures) return PatchFailure(path, PatchStep::WriteLog, Status(StatusCode::OutOfMemory));
      return FileFailure(path, PatchStep::WriteLog, LastFileStatus());
    }
    if (Status written = log.Write(stage.GetFile()); written.Failed()) {
      return FileFailure(path, PatchStep::WriteLog, written);
    }
    const Status applied = transaction.Apply(level.LogChange, stage);
    if (applied.IsOk()) return std::nullopt;
    if (applied == StatusCode::InUse && RetryInUse(path)) continue;
    return FileFailure(path, PatchStep::WriteLog, applied);
  }
}

void PatchProcedure::RollBack(EPatchTransaction& transaction, PatchFailure failure, PatchRun& run) {
  PatchProgress progress;
  progress.Phase = PatchPhase::RollingBack;
  Report(progress);
  const UndoReport undo = transaction.RollBack(VersionRestorer());
  if (undo.Complete()) {
    run.Outcome = IsCancel(failure) ? PatchOutcome::Cancelled : PatchOutcome::ApplyError;
    if (!IsCancel(failure)) run.Failure = std::move(failure);
    return;
  }
  // Not everything is back: neither a plain failure nor a cancel that
  // changed nothing. The journal stays for the next run.
  run.Outcome = PatchOutcome::ApplyError;
  run.LeftToRestore = undo.Left;
  if (IsCancel(failure)) {
    failure = FileFailure(undo.Left.empty() ? transaction.GetWorkFolder() : undo.Left.front().Target,
                          PatchStep::Recover, undo.Cause);
  }
  run.Failure = std::move(failure);
}

std::optional<ERegistryKey::SavedValue> PatchProcedure::SaveDisplayVersion() const {
  ERegistryKey key;
  if (OpenUninstallKey(key) != 0) return std::nullopt;
  ERegistryKey::SavedValue saved;
  if (key.SaveValue(ToAnsi(DisplayVersionValue).GetText(), &saved).Failed()) return std::nullopt;
  return saved;
}

EPatchTransaction::VersionRestorer PatchProcedure::VersionRestorer() const {
  return [](const ERegistryKey::SavedValue& saved) -> Status {
    ERegistryKey key;
    if (OpenUninstallKey(key) != 0) return Status(StatusCode::AccessDenied);
    return key.RestoreValue(ToAnsi(DisplayVersionValue).GetText(), saved);
  };
}

Status PatchProcedure::SetDisplayVersion(const char* version) const {
  if (HasExplicitInstallDirectory) return Status::Ok();
  ERegistryKey key;
  if (OpenUninstallKey(key) != 0) return Status(StatusCode::NotFound);
  const int stored = key.SetString(ToAnsi(DisplayVersionValue).GetText(), ToAnsi(version).GetText());
  key.Close();
  return stored == 0 ? Status::Ok() : Status(StatusCode::Failed);
}

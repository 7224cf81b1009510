#include "patch/patch_transaction.h"

#include "core/path.h"
#include "files/file_status.h"
#include "patch/path_separator.h"
#include "platform/file_error.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"

namespace {

constexpr std::uint32_t BackupsPerFolder = 256;
constexpr char16_t BucketPrefix = u'b';

constexpr char WorkFolderNotOurs[] = "the patcher's work folder is a link or a file";
constexpr char WorkFolderNotMade[] = "the patcher's work folder could not be made";
constexpr char WorkFolderNotRemoved[] = "the patcher's work folder could not be removed";
constexpr char BackupNotMade[] = "the old file could not be kept as a backup";
constexpr char TargetNotReplaced[] = "the new file could not be put in place";
constexpr char BackupGone[] = "the backup of the old file is gone";
constexpr char BackupNotRestored[] = "the old file could not be put back";
constexpr char NewFileNotRemoved[] = "the new file could not be removed";
constexpr char VersionNotRestored[] = "\"DisplayVersion\" could not be put back";
constexpr char OutsideInstallation[] = "a link on the way leads outside the installation folder";
constexpr char JournalBrokenOff[] = "the journal could not be written";

EWideString Decimal(std::uint32_t value) { return EWideString(std::to_string(value).c_str()); }

// `path` with a separator after it; empty when memory ran out (an empty
// path would become the root).
EWideString WithSeparator(EWideString path) {
  if (path.IsEmpty()) return path;
  const std::uint32_t length = path.GetLength();
  path.Append(char16_t(PathSeparator));
  return path.GetLength() == length + 1 ? path : EWideString();
}

// `base` and `rest` joined; empty when memory ran out on the way, also
// before (a path that lost a part would name another file).
EWideString Joined(const EWideString& base, const EWideString& rest) {
  // Neither part is ever empty here but for want of memory.
  if (base.IsEmpty() || rest.IsEmpty()) return EWideString();
  EWideString path = base + rest;
  return path.GetLength() == base.GetLength() + rest.GetLength() ? path : EWideString();
}

constexpr char PathsLost[] = "a path of the patch run was lost for want of memory";

bool Exists(const EWideString& path) {
  platform::PathInfo info;
  return platform::GetPathInfo(path.GetText(), &info) && info.Exists;
}

}  // namespace

EPatchTransaction::EPatchTransaction(const EWideString& installDirectory)
    : InstallDirectory(installDirectory),
      WorkFolder(WithSeparator(installDirectory + EWideString(PatchWorkFolderName))),
      JournalPath(WorkFolder + EWideString(PatchJournalName)) {
  const std::uint32_t work = installDirectory.GetLength() + EString::TextLength(PatchWorkFolderName) + 1;
  PathsWhole = !installDirectory.IsEmpty() && InstallDirectory.GetLength() == installDirectory.GetLength() &&
               WorkFolder.GetLength() == work && JournalPath.GetLength() == work + EString::TextLength(PatchJournalName);
  if (PathsWhole) WorkFolderText.assign(WorkFolder.GetText(), WorkFolder.GetLength());
}

EPatchTransaction::~EPatchTransaction() { Journal.Close(); }

EWideString EPatchTransaction::TargetOf(std::uint32_t change) const {
  return Joined(InstallDirectory, Contents.Changes[change].Path);
}

EWideString EPatchTransaction::BucketOf(std::uint32_t change) const {
  const char16_t prefix[] = {BucketPrefix, 0};
  const EWideString name(prefix);
  const EWideString number = Decimal(change / BackupsPerFolder);
  if (name.IsEmpty() || number.IsEmpty()) return EWideString();  // for want of memory
  const EWideString bucket = Joined(Joined(WorkFolder, name), number);
  return bucket.IsEmpty() ? bucket : WithSeparator(bucket);
}

EWideString EPatchTransaction::BackupOf(std::uint32_t change) const {
  const EWideString bucket = BucketOf(change);
  const EWideString number = Decimal(change);
  if (bucket.IsEmpty() || number.IsEmpty()) return EWideString();
  return Joined(bucket, number);
}

bool EPatchTransaction::InsideInstallation(const EWideString& folder) {
  if (ResolvedInstallDirectory.empty()) {
    if (!platform::ResolvePath(InstallDirectory.GetText(), &ResolvedInstallDirectory)) return false;
    if (ResolvedInstallDirectory.back() != char16_t(PathSeparator)) ResolvedInstallDirectory += char16_t(PathSeparator);
  }
  std::u16string resolved;
  if (!platform::ResolvePath(folder.GetText(), &resolved)) return false;
  if (resolved.back() != char16_t(PathSeparator)) resolved += char16_t(PathSeparator);
  return resolved.compare(0, ResolvedInstallDirectory.size(), ResolvedInstallDirectory) == 0;
}

Status EPatchTransaction::Begin(const std::vector<JournalChange>& changes,
                                const std::optional<ERegistryKey::SavedValue>& version) {
  if (!PathsWhole) return Status(StatusCode::OutOfMemory, PathsLost);
  Contents = JournalContents();
  Contents.InstallDirectory = InstallDirectory;
  Contents.Version = version;
  Contents.Changes = changes;
  // A path that lost a part for want of memory would be another file's.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (Contents.Changes[i].Path.GetLength() != changes[i].Path.GetLength()) {
      Contents = JournalContents();
      return Status(StatusCode::OutOfMemory, PathsLost);
    }
  }
  Paths.clear();
  Paths.resize(changes.size());
  for (std::uint32_t i = 0; i < changes.size(); ++i) {
    ChangePaths& paths = Paths[i];
    paths.Target = TargetOf(i);
    paths.Backup = BackupOf(i);
    if (!paths.Target.IsEmpty()) paths.Folder = GetFileDirectory(paths.Target);
    if (paths.Target.IsEmpty() || paths.Backup.IsEmpty() || paths.Folder.IsEmpty()) {
      Paths.clear();
      Contents = JournalContents();
      return Status(StatusCode::OutOfMemory, PathsLost);
    }
  }
  Contents.Complete = true;
  Contents.Done.assign(changes.size(), false);
  Contents.Undone.assign(changes.size(), false);
  BackedUp.assign(changes.size(), false);
  LastBucket = 0xFFFFFFFFu;
  JournalBroken = false;
  Committed = false;
  if (!platform::MakeDirectory(WorkFolder.GetText())) return LastFileStatus(WorkFolderNotMade);
  Begun = true;
  // Hidden from the player's listings; a folder that stays visible works
  // all the same.
  platform::HidePath(WorkFolder.GetText());
  // The folder's name must be as durable as the journal in it.
  if (!platform::FlushDirectory(InstallDirectory.GetText())) return LastFileStatus(WorkFolderNotMade);
  return Journal.Create(JournalPath, WorkFolder, Contents);
}

Status EPatchTransaction::MakeBackup(std::uint32_t change) {
  const std::uint32_t bucket = change / BackupsPerFolder;
  if (bucket != LastBucket) {
    const EWideString folder = BucketOf(change);
    if (folder.IsEmpty()) return Status(StatusCode::OutOfMemory, PathsLost);
    if (!platform::MakeDirectory(folder.GetText()) && !Exists(folder)) return LastFileStatus(BackupNotMade);
    LastBucket = bucket;
  }
  const EWideString target = TargetOf(change);
  const EWideString backup = BackupOf(change);
  if (target.IsEmpty() || backup.IsEmpty()) return Status(StatusCode::OutOfMemory, PathsLost);
  // A second name keeps the target in place meanwhile; where the volume has
  // no hard links, the target itself moves aside.
  if (platform::MakeHardLink(target.GetText(), backup.GetText())) return Status::Ok();
  if (platform::MoveFileOver(target.GetText(), backup.GetText())) return Status::Ok();
  return LastFileStatus(BackupNotMade);
}

Status EPatchTransaction::Apply(std::uint32_t change, EStagedFile& stage) {
  if (!Begun || Committed || change >= Contents.Changes.size()) return Status(StatusCode::InvalidArgument);
  if (Contents.Changes[change].Kind == JournalChangeKind::Replace && !BackedUp[change]) {
    if (Status kept = MakeBackup(change); kept.Failed()) return kept;
    BackedUp[change] = true;
  }
  if (!Contents.Done[change]) {
    if (JournalBroken) return Status(StatusCode::IoError, JournalBrokenOff);
    if (Status recorded = Journal.MarkDone(change); recorded.Failed()) {
      JournalBroken = true;
      return recorded;
    }
    Contents.Done[change] = true;
  }
  if (stage.Commit() != 0) return LastFileStatus(TargetNotReplaced);
  return Status::Ok();
}

Status EPatchTransaction::Commit() {
  if (!Begun || Committed) return Status(StatusCode::InvalidArgument);
  if (JournalBroken) return Status(StatusCode::IoError, JournalBrokenOff);
  if (Status marked = Journal.MarkCommitted(); marked.Failed()) {
    JournalBroken = true;
    return marked;
  }
  Committed = true;
  return Status::Ok();
}

void EPatchTransaction::Finish() {
  Journal.Close();
  // The backups are no longer needed, whatever happens to the rest.
  RemoveWorkFolder().Ignore();
  Begun = false;
}

UndoReport EPatchTransaction::RollBack(const VersionRestorer& restoreVersion) {
  if (!Begun) return UndoReport();
  UndoReport report = Undo(Contents, restoreVersion);
  if (report.Complete()) Begun = false;
  return report;
}

UndoReport EPatchTransaction::Undo(JournalContents& contents, const VersionRestorer& restoreVersion) {
  UndoReport report;
  auto leave = [&report](const EWideString& target, const EWideString& backup, Status cause) {
    if (report.Left.empty()) report.Cause = cause;
    report.Left.push_back(UnrestoredFile{target, backup});
  };
  for (std::size_t i = contents.Changes.size(); i-- > 0;) {
    const auto change = static_cast<std::uint32_t>(i);
    const JournalChange& planned = contents.Changes[change];
    const bool made = contents.Done[change] && !contents.Undone[change];
    // In this run's own rollback, a change that neither began nor kept a
    // backup has nothing to undo (its paths need not even be made).
    const bool own = &contents == &Contents && change < Paths.size();
    if (own && change < BackedUp.size() && !BackedUp[change] && !made) continue;
    // References into Paths: a copy would take memory.
    const EWideString computedTarget = own ? EWideString() : Joined(InstallDirectory, planned.Path);
    const EWideString& target = own ? Paths[change].Target : computedTarget;
    const EWideString computedFolder = own || target.IsEmpty() ? EWideString() : GetFileDirectory(target);
    const EWideString& folder = own ? Paths[change].Folder : computedFolder;
    if (target.IsEmpty()) {
      if (made || planned.Kind == JournalChangeKind::Replace) leave(planned.Path, EWideString(), Status(StatusCode::OutOfMemory, PathsLost));
      continue;
    }
    if (planned.Kind == JournalChangeKind::Replace) {
      const EWideString computedBackup = own ? EWideString() : BackupOf(change);
      const EWideString& backup = own ? Paths[change].Backup : computedBackup;
      if (backup.IsEmpty()) {
        leave(target, EWideString(), Status(StatusCode::OutOfMemory, PathsLost));
        continue;
      }
      if (!Exists(backup)) {
        // No backup: the change never began, or its backup is lost.
        if (made) leave(target, EWideString(), Status(StatusCode::NotFound, BackupGone));
        continue;
      }
      // The stage moves over the target only after the change is recorded,
      // so whatever the record says, the backup holds the old file.
      if (!InsideInstallation(folder)) {
        leave(target, backup, Status(StatusCode::AccessDenied, OutsideInstallation));
        continue;
      }
      if (!platform::MoveFileOver(backup.GetText(), target.GetText())) {
        leave(target, backup, LastFileStatus(BackupNotRestored));
        continue;
      }
      // Two names of one file: the move may leave both in place.
      if (Exists(backup)) platform::RemoveFile(backup.GetText());
    } else {
      if (!made) continue;
      if (Exists(target)) {
        if (!InsideInstallation(folder)) {
          leave(target, EWideString(), Status(StatusCode::AccessDenied, OutsideInstallation));
          continue;
        }
        if (!platform::RemoveFile(target.GetText())) {
          leave(target, EWideString(), LastFileStatus(NewFileNotRemoved));
          continue;
        }
      }
    }
    if (!made) continue;
    ++report.Restored;
    contents.Undone[change] = true;
    // Best effort: a later recovery must not take this change's missing
    // backup for a lost one.
    if (Journal.IsOpen() && !JournalBroken && Journal.MarkUndone(change).Failed()) JournalBroken = true;
  }
  if (contents.Version && restoreVersion) {
    if (Status restored = restoreVersion(*contents.Version); restored.Failed()) {
      report.VersionRestored = false;
      if (report.Left.empty()) report.Cause = Status(restored.GetCode(), VersionNotRestored);
    }
  }
  if (!report.Complete()) return report;
  Journal.Close();
  if (Status removed = RemoveWorkFolder(); removed.Failed()) {
    // Every change is undone; only our own files stay behind, and the next
    // run clears them.
    removed.Ignore();
  }
  return report;
}

Status EPatchTransaction::RemoveWorkFolder() {
  if (!PathsWhole) return Status(StatusCode::OutOfMemory, PathsLost);
  platform::PathInfo info;
  if (!platform::GetPathInfo(WorkFolder.GetText(), &info)) return LastFileStatus(WorkFolderNotRemoved);
  if (!info.Exists) return Status::Ok();
  if (info.IsLink || !info.IsDirectory) return Status(StatusCode::AccessDenied, WorkFolderNotOurs);
  // The journal first: once it is gone, what is left is only leftovers.
  if (Exists(JournalPath) && !platform::RemoveFile(JournalPath.GetText())) return LastFileStatus(WorkFolderNotRemoved);
  std::vector<std::u16string> names;
  if (!platform::ListDirectory(WorkFolder.GetText(), &names)) return LastFileStatus(WorkFolderNotRemoved);
  Status result;
  // Paths in standard strings: the runtime heap may be what ran out. The
  // files of every folder go in one list, removed in one call.
  std::vector<std::u16string> files;
  std::vector<std::u16string> folders;
  for (const std::u16string& name : names) {
    std::u16string path = WorkFolderText + name;
    platform::PathInfo item;
    if (!platform::GetPathInfo(path.c_str(), &item)) {
      result = LastFileStatus(WorkFolderNotRemoved);
      continue;
    }
    if (item.IsDirectory && !item.IsLink) {
      std::vector<std::u16string> inner;
      if (!platform::ListDirectory(path.c_str(), &inner)) {
        result = LastFileStatus(WorkFolderNotRemoved);
        continue;
      }
      for (const std::u16string& file : inner) files.push_back(path + char16_t(PathSeparator) + file);
      folders.push_back(std::move(path));
    } else {
      files.push_back(std::move(path));
    }
  }
  if (!platform::RemoveFiles(files)) result = LastFileStatus(WorkFolderNotRemoved);
  for (const std::u16string& folder : folders) {
    if (!platform::RemoveEmptyDirectory(folder.c_str())) result = LastFileStatus(WorkFolderNotRemoved);
  }
  if (result.Failed()) return result;
  if (!platform::RemoveEmptyDirectory(WorkFolder.GetText())) return LastFileStatus(WorkFolderNotRemoved);
  return Status::Ok();
}

RecoveryReport EPatchTransaction::Recover(const VersionRestorer& restoreVersion) {
  RecoveryReport report;
  if (!PathsWhole) {
    report.Failure = Status(StatusCode::OutOfMemory, PathsLost);
    report.FailurePath = InstallDirectory;
    return report;
  }
  platform::PathInfo info;
  if (!platform::GetPathInfo(WorkFolder.GetText(), &info)) {
    report.Failure = LastFileStatus();
    report.FailurePath = WorkFolder;
    return report;
  }
  if (!info.Exists) return report;
  report.FailurePath = WorkFolder;
  if (info.IsLink || !info.IsDirectory) {
    report.Failure = Status(StatusCode::AccessDenied, WorkFolderNotOurs);
    return report;
  }
  Expected<JournalContents> read = EPatchJournal::Read(JournalPath);
  if (!read.IsOk() && read.GetStatus() != StatusCode::NotFound) {
    report.Failure = read.GetStatus();
    report.FailurePath = JournalPath;
    return report;
  }
  // No journal, or one whose plan is not complete: the run changed
  // nothing before it died.
  const bool changedNothing = !read.IsOk() || !read->Complete;
  if (changedNothing || read->Committed) {
    report.What = changedNothing ? RecoveryReport::Kind::Cleared : RecoveryReport::Kind::Finished;
    report.Failure = RemoveWorkFolder();
    return report;
  }
  report.What = RecoveryReport::Kind::RolledBack;
  JournalContents contents = read.Take();
  // Undone changes are recorded, so that a recovery that stops halfway is
  // taken up where it stopped; without the records it would still undo
  // everything it can.
  JournalBroken = Journal.OpenExisting(JournalPath, contents.CompleteLength).Failed();
  report.Undo = Undo(contents, restoreVersion);
  Journal.Close();
  if (!report.Undo.Complete()) {
    report.Failure = report.Undo.Cause.Failed() ? report.Undo.Cause : Status(StatusCode::Failed);
    report.FailurePath = report.Undo.Left.empty() ? JournalPath : report.Undo.Left.front().Target;
  }
  return report;
}

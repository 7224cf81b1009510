// The changes of a patch run made all together or not at all. Every change
// is listed in a journal before the first one is made; a replaced file
// keeps a backup (a second name, not a copy) until the run commits; a
// failure undoes every change made, in reverse. A run killed midway leaves
// its work folder with the journal, which the next run's Recover reads to
// undo that run (or, past its commit mark, to finish it).
//
// Everything of the patch's own lives in one hidden folder at the top of
// the installation folder, on the targets' volume so that a backup or a
// stage moves by renaming: the journal, the stage of the file being
// written, and the backups in subfolders of at most 256 names each (a folder
// with many names makes every later lookup in it slower, notably under
// Wine). Nothing of it remains after a run that committed or undid itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/status.h"
#include "core/string.h"
#include "files/registry_key.h"
#include "files/staged_file.h"
#include "patch/patch_journal.h"

// The name of the work folder in the installation folder; an archive whose
// root holds this name is refused.
constexpr char PatchWorkFolderName[] = ".kura-patch";
// The journal's name in the work folder.
constexpr char PatchJournalName[] = "journal";

// A file whose old version a rollback could not put back.
struct UnrestoredFile {
  EWideString Target;  // where it belongs
  EWideString Backup;  // where the old version still is; empty when it is gone
};

// What undoing a run's changes came to.
struct UndoReport {
  std::uint32_t Restored = 0;  // changes undone
  std::vector<UnrestoredFile> Left;
  bool VersionRestored = true;
  // Why the first thing left could not be undone.
  Status Cause;
  bool Complete() const { return Left.empty() && VersionRestored; }
};

// What Recover found and did.
struct RecoveryReport {
  enum class Kind : std::uint8_t {
    Nothing,     // no work folder: the last run ended properly
    Cleared,     // a run killed before it changed anything: its leftovers removed
    Finished,    // a run killed after it committed: its backups removed
    RolledBack,  // a run killed midway: every change it made undone
  };
  Kind What = Kind::Nothing;
  UndoReport Undo;  // RolledBack, or a rollback that could not be completed
  // Ok unless the leftovers could not be dealt with; the journal then
  // stays where it is.
  Status Failure;
  EWideString FailurePath;  // what Failure is about
};

class EPatchTransaction {
public:
  // Puts "DisplayVersion" back as it was saved; the procedure owns the
  // registry.
  using VersionRestorer = std::function<Status(const ERegistryKey::SavedValue& saved)>;

  // `installDirectory` ends with a separator.
  explicit EPatchTransaction(const EWideString& installDirectory);
  // Closes the journal; a begun transaction that was neither committed nor
  // rolled back stays on disk for the next run to recover.
  ~EPatchTransaction();
  EPatchTransaction(const EPatchTransaction&) = delete;
  EPatchTransaction& operator=(const EPatchTransaction&) = delete;

  // The work folder (ending with a separator), where stages are made.
  const EWideString& GetWorkFolder() const { return WorkFolder; }

  // Deals with what a killed run left: see RecoveryReport.
  RecoveryReport Recover(const VersionRestorer& restoreVersion);

  // Makes the work folder and writes the journal listing `changes` (paths
  // relative to the installation folder) and the version saved before the
  // run (none: the registry is left alone), forced to the disk.
  Status Begin(const std::vector<JournalChange>& changes, const std::optional<ERegistryKey::SavedValue>& version);
  // Makes change `change` with the complete `stage`: the existing target
  // (for a replace) gets its backup, the journal records the change, and
  // the stage moves over the target. On failure the target is as it was;
  // the change may be tried again with a new stage.
  Status Apply(std::uint32_t change, EStagedFile& stage);
  // Writes the commit mark: from here on the run counts as done.
  Status Commit();
  // After Commit: removes the backups, the journal and the work folder. What
  // cannot be removed stays for the next run to finish.
  void Finish();
  // Before Commit: undoes every change made, in reverse, restores the
  // version, and removes the work folder when nothing is left to undo.
  UndoReport RollBack(const VersionRestorer& restoreVersion);

  // The absolute path of change `change`'s target; empty when memory ran
  // out.
  EWideString TargetOf(std::uint32_t change) const;

private:
  // Where change `change`'s backup goes, and its folder; empty when memory
  // ran out.
  EWideString BackupOf(std::uint32_t change) const;
  EWideString BucketOf(std::uint32_t change) const;
  Status MakeBackup(std::uint32_t change);
  // Undoes the changes `contents` records as made, restores its version and,
  // when that is complete, removes the work folder.
  // Records each undone change in the journal when it is open.
  UndoReport Undo(JournalContents& contents, const VersionRestorer& restoreVersion);
  // Whether `folder` (absolute) lies in the installation folder once every
  // link on its way is followed.
  bool InsideInstallation(const EWideString& folder);
  // Removes the work folder with everything in it (our own names only: a
  // link is never followed).
  Status RemoveWorkFolder();

  EWideString InstallDirectory;
  EWideString WorkFolder;
  EWideString JournalPath;
  // All three paths above are whole: one that lost a part for want of
  // memory could name the installation folder itself, and nothing is done.
  bool PathsWhole = false;
  std::u16string ResolvedInstallDirectory;  // with a separator; empty until needed
  EPatchJournal Journal;
  // The journal took a record only partly: nothing more may be appended.
  bool JournalBroken = false;
  bool Begun = false;
  bool Committed = false;
  JournalContents Contents;
  std::vector<bool> BackedUp;                 // per change, this run
  // Per change of this run, made by Begin: a rollback then needs no memory
  // to find what it puts back (it may be running because memory ran out).
  struct ChangePaths {
    EWideString Target;
    EWideString Backup;
    EWideString Folder;  // the target's
  };
  std::vector<ChangePaths> Paths;
  std::u16string WorkFolderText;  // WorkFolder, for the same reason
  std::uint32_t LastBucket = 0xFFFFFFFFu;     // the backup folder made last
};

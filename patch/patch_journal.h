// The journal of a patch run: every change the run plans, written and
// forced to the disk before the first target changes, then a record of each
// change as it is made, and the commit mark once everything is in place. A
// run killed midway leaves it behind, and the next run reads it to undo
// what was done (or, past the commit mark, to finish).
//
// The text is UTF-8, one record per line ending in '\n':
//
//     kura-patch-journal 1
//     install <installation folder>
//     version unchanged | version absent | version <type> <hex bytes>
//     replace <n> <path>        change n replaces an existing file
//     create <n> <path>         change n creates a new one
//     planned <count>           the list is complete
//     done <n>                  change n is being made (its backup exists)
//     undone <n>                change n was undone
//     commit                    everything is in place
//
// Paths are relative to the installation folder, with the system's
// separator. A last line without its '\n' was being written when the run
// died and is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "core/string.h"
#include "files/raw_file.h"
#include "files/registry_key.h"

enum class JournalChangeKind : std::uint8_t { Replace, Create };

struct JournalChange {
  JournalChangeKind Kind = JournalChangeKind::Create;
  EWideString Path;  // relative to the installation folder
};

// What a journal says.
struct JournalContents {
  EWideString InstallDirectory;  // as the run saw it; informative only
  // "DisplayVersion" before the run; none when the run left the registry
  // alone.
  std::optional<ERegistryKey::SavedValue> Version;
  std::vector<JournalChange> Changes;  // change n at index n
  bool Complete = false;               // the "planned" record was read
  std::vector<bool> Done;              // per change
  std::vector<bool> Undone;            // per change
  bool Committed = false;
  // Bytes up to the end of the last whole record: where more records go.
  std::uint64_t CompleteLength = 0;
};

// The records up to and including "planned" for `contents` (its changes and
// version).
std::string FormatJournalPlan(const JournalContents& contents);

// Reads a journal's text. Damaged for anything but the records above in
// their order: an unknown record, a change number out of place, a path that
// is absolute, empty, holds "." or "..", a drive, a control character or
// another separator than the system's. OutOfMemory when a path could not
// be held.
Expected<JournalContents> ParseJournal(std::string_view text);

// Whether `path` may name a file below the installation folder: relative,
// its parts neither empty, "." nor "..", without ':' or control characters,
// separated by the system's separator only.
bool IsJournalPath(const EWideString& path);

// The journal file of a run in progress.
class EPatchJournal {
public:
  EPatchJournal() = default;
  EPatchJournal(const EPatchJournal&) = delete;
  EPatchJournal& operator=(const EPatchJournal&) = delete;

  // Creates the journal at `path` (which must not exist) holding the plan,
  // and forces it to the disk together with its folder's list of names.
  Status Create(const EWideString& path, const EWideString& folder, const JournalContents& plan);
  // Opens an existing journal to append to it, cutting off a last record
  // that was not written whole (at `completeLength`, from Read).
  Status OpenExisting(const EWideString& path, std::uint64_t completeLength);
  bool IsOpen() const { return File.IsOpen(); }
  // Appends "done n" (not forced: a killed process loses nothing the
  // system was given).
  Status MarkDone(std::uint32_t change);
  // Appends "undone n".
  Status MarkUndone(std::uint32_t change);
  // Appends the commit mark and forces the journal to the disk.
  Status MarkCommitted();
  void Close();

  // Reads the journal at `path`: NotFound when there is none, Damaged when
  // it is not a journal, LimitExceeded when it is too large to be one,
  // OutOfMemory when memory ran out while it was opened or read.
  static Expected<JournalContents> Read(const EWideString& path);

private:
  Status Append(const std::string& record);

  ERawFile File;
};

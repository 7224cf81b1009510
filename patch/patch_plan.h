// What a patch run will change, found by walking the archive before
// anything is written: every level's folder and uninstall log, every file
// with its target, and the journal's list of changes (the files in archive
// order, then the logs).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/string.h"
#include "patch/patch_journal.h"
#include "patch/uninstall_log.h"

struct PlannedLevel {
  EWideString Target;    // ending with a separator
  EWideString Relative;  // below the installation folder ("" for it)
  // The level's log, open and loaded, its records added; null when the
  // level has none.
  std::unique_ptr<EUninstallLog> Log;
  std::uint32_t LogChange = 0;  // the journal change that replaces it
};

struct PlannedFile {
  std::uint32_t Level = 0;  // index into EPatchPlan::Levels
  EWideString Target;
  EWideString Relative;
  std::uint64_t Size = 0;
  bool Exists = false;      // an existing file is replaced, else created
  std::uint32_t Change = 0;  // its journal change
};

class EPatchPlan {
public:
  std::vector<PlannedLevel> Levels;  // in the order the walk meets them
  std::vector<PlannedFile> Files;    // in archive order
  std::uint64_t Bytes = 0;           // of all files

  // Numbers the changes (files, then the levels' logs) and lists them for
  // the journal.
  std::vector<JournalChange> NumberChanges();
  // The most bytes the run may need on the volume: the staged files, the
  // rewritten logs and the journal (backups are second names: none).
  std::uint64_t SpaceNeeded() const;
};

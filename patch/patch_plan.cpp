#include "patch/patch_plan.h"

namespace {

// Files take whole blocks; a block this large covers the usual ones.
constexpr std::uint64_t BlockSize = 4096;
// A journal record is its keyword, its number and the path in UTF-8 (at
// most three bytes a unit).
constexpr std::uint64_t JournalBytesPerRecord = 32;
constexpr std::uint64_t JournalBytesPerUnit = 3;
// For what the file system itself needs besides: folder entries, the work
// folder, the stage being written.
constexpr std::uint64_t SpaceMargin = 1 << 20;

std::uint64_t InBlocks(std::uint64_t bytes) { return (bytes + BlockSize - 1) / BlockSize * BlockSize; }

}  // namespace

std::vector<JournalChange> EPatchPlan::NumberChanges() {
  std::vector<JournalChange> changes;
  changes.reserve(Files.size() + Levels.size());
  for (PlannedFile& file : Files) {
    file.Change = static_cast<std::uint32_t>(changes.size());
    changes.push_back(JournalChange{file.Exists ? JournalChangeKind::Replace : JournalChangeKind::Create, file.Relative});
  }
  for (PlannedLevel& level : Levels) {
    if (!level.Log) continue;
    level.LogChange = static_cast<std::uint32_t>(changes.size());
    changes.push_back(
        JournalChange{JournalChangeKind::Replace, level.Relative + EWideString(UninstallLogName)});
  }
  return changes;
}

std::uint64_t EPatchPlan::SpaceNeeded() const {
  std::uint64_t needed = SpaceMargin;
  for (const PlannedFile& file : Files) {
    needed += InBlocks(file.Size) + JournalBytesPerRecord + JournalBytesPerUnit * file.Relative.GetLength();
  }
  for (const PlannedLevel& level : Levels) {
    if (level.Log) needed += InBlocks(level.Log->GetRewrittenSizeBound()) + JournalBytesPerRecord;
  }
  return needed;
}

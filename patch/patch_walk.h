// The walk every phase of a patch run takes over the archive: its current
// directory depth first in listing order, each level's names checked before
// any of its files is visited, each level numbered in the order it is met,
// so that the checking walk and the applying walk meet the same files in
// the same order.
#pragma once

#include <cstdint>
#include <optional>

#include "archive/archive.h"
#include "core/string.h"
#include "patch/patch_failure.h"

// Deeper archive trees are refused: no patch nests this far, and a crafted
// one must not exhaust the stack.
constexpr int MaxExtractDepth = 256;

// One directory level of the walk.
struct PatchWalkLevel {
  std::uint32_t Index = 0;  // 0 for the first level, then in the order met
  int Depth = 0;
  EWideString Target;    // the folder it goes into, ending with a separator
  EWideString Relative;  // the same below the walk's first folder ("" there)
};

class PatchWalkVisitor {
public:
  virtual ~PatchWalkVisitor() = default;
  // Before the level's files; a failure stops the walk.
  virtual std::optional<PatchFailure> EnterLevel(const PatchWalkLevel& level) { return std::nullopt; }
  // A file entry of the level (the archive's current directory); `name` is
  // its name in UTF-16.
  virtual std::optional<PatchFailure> VisitFile(const PatchWalkLevel& level, const EKURAArchive::EFileEntry& entry,
                                                const EWideString& name) = 0;
  // After the level's files and subdirectories.
  virtual std::optional<PatchFailure> LeaveLevel(const PatchWalkLevel& level) { return std::nullopt; }
};

// Walks the archive's current directory, which goes into `target` (ending
// with a separator). Fails at the first level that nests too deeply, holds
// an unsafe name or a subdirectory that does not open, or at the first
// failure a visitor returns. The archive is back at its starting directory
// afterwards, also after a failure.
std::optional<PatchFailure> WalkPatchArchive(EKURAArchive& archive, const EWideString& target,
                                             PatchWalkVisitor& visitor);

#include "patch/patch_walk.h"

#include "archive/safe_entry_name.h"
#include "core/heap_failures.h"
#include "patch/path_separator.h"

namespace {

constexpr char UnsafeName[] = "the name could leave the directory or misname a file";
constexpr char NestedTooDeeply[] = "directories nest too deeply";

// `base` and `name` joined, with a separator after them when `folder`;
// empty when memory ran out on the way. A path that lost its first part
// would be the root's, or the working directory's.
EWideString Joined(const EWideString& base, const EWideString& name, bool folder) {
  EWideString path = base + name;
  if (folder) path.Append(char16_t(PathSeparator));
  if (path.GetLength() != base.GetLength() + name.GetLength() + (folder ? 1 : 0)) return EWideString();
  return path;
}

PatchFailure OutOfMemory(const EWideString& target) {
  return PatchFailure(target, PatchStep::EnterDirectory, Status(StatusCode::OutOfMemory));
}

class Walk {
public:
  Walk(EKURAArchive& archive, PatchWalkVisitor& visitor) : Archive(archive), Visitor(visitor) {}

  std::optional<PatchFailure> Level(const EWideString& target, const EWideString& relative, int depth) {
    PatchWalkLevel level;
    level.Index = NextIndex++;
    level.Depth = depth;
    level.Target = target;
    level.Relative = relative;
    if (level.Target.GetLength() != target.GetLength() || level.Relative.GetLength() != relative.GetLength()) {
      return OutOfMemory(target);
    }
    if (depth > MaxExtractDepth) {
      return PatchFailure(target, PatchStep::EnterDirectory, Status(StatusCode::LimitExceeded, NestedTooDeeply));
    }
    // The archive's own level, not a copy: it stays in place while the walk
    // descends into its subdirectories and comes back.
    const EKURAArchive::EFileList* list = Archive.GetCurrentDirectory();
    if (!list) return PatchFailure(target, PatchStep::EnterDirectory, Status(StatusCode::Damaged));
    // A name that could reach outside the target, or that reading altered
    // (what the code page lacks became '?'), fails the level before any of
    // its files is visited: a file is never written under another name.
    for (std::uint32_t i = 0; i < list->GetSize(); ++i) {
      if (!list->IsListed(i)) continue;
      const EKURAArchive::EFileEntry& entry = *list->GetAt(i)->Entry;
      const Expected<std::u16string> name = archive_name::DecodeEntryName(entry);
      if (!name.IsOk()) {
        const Status cause = name.GetStatus() == StatusCode::InvalidArgument
                                 ? Status(StatusCode::InvalidArgument, UnsafeName)
                                 : name.GetStatus();
        return PatchFailure(target + EWideString(entry.GetName()), PatchStep::CheckNames, cause);
      }
    }
    if (std::optional<PatchFailure> failure = Visitor.EnterLevel(level)) return failure;
    for (std::uint32_t i = 0; i < list->GetSize(); ++i) {
      if (!list->IsListed(i)) continue;
      const EKURAArchive::EFileEntry& entry = *list->GetAt(i)->Entry;
      const EWideString name(entry.GetName());
      // A name lost for want of memory would visit the folder itself.
      if (name.IsEmpty()) return OutOfMemory(target);
      if (!entry.IsDirectory()) {
        if (std::optional<PatchFailure> failure = Visitor.VisitFile(level, entry, name)) return failure;
        continue;
      }
      const EWideString subdirectory = Joined(target, name, true);
      const EWideString subRelative = Joined(relative, name, true);
      if (subdirectory.IsEmpty() || subRelative.IsEmpty()) return OutOfMemory(target);
      const std::uint64_t failures = HeapFailureCount();
      if (Archive.DescendInto(entry).Failed()) {
        // A directory not read for want of memory is not damaged.
        if (HeapFailureCount() != failures) return OutOfMemory(subdirectory);
        return PatchFailure(subdirectory, PatchStep::EnterDirectory, Status(StatusCode::Damaged));
      }
      std::optional<PatchFailure> failure = Level(subdirectory, subRelative, depth + 1);
      Archive.AscendDirectory();
      if (failure) return failure;
    }
    return Visitor.LeaveLevel(level);
  }

private:
  EKURAArchive& Archive;
  PatchWalkVisitor& Visitor;
  std::uint32_t NextIndex = 0;
};

}  // namespace

std::optional<PatchFailure> WalkPatchArchive(EKURAArchive& archive, const EWideString& target,
                                             PatchWalkVisitor& visitor) {
  return Walk(archive, visitor).Level(target, EWideString(), 0);
}

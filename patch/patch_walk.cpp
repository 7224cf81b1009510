#include "patch/patch_walk.h"

#include "archive/safe_entry_name.h"
#include "patch/path_separator.h"

namespace {

constexpr char UnsafeName[] = "the name could leave the directory or misname a file";
constexpr char NestedTooDeeply[] = "directories nest too deeply";

class Walk {
public:
  Walk(EKURAArchive& archive, PatchWalkVisitor& visitor) : Archive(archive), Visitor(visitor) {}

  std::optional<PatchFailure> Level(const EWideString& target, const EWideString& relative, int depth) {
    PatchWalkLevel level;
    level.Index = NextIndex++;
    level.Depth = depth;
    level.Target = target;
    level.Relative = relative;
    if (depth > MaxExtractDepth) {
      return PatchFailure(target, PatchStep::EnterDirectory, Status(StatusCode::LimitExceeded, NestedTooDeeply));
    }
    // The archive's own level, not a copy: it stays in place while the walk
    // descends into its subdirectories and comes back.
    const EKURAArchive::EFileList* list = Archive.GetCurrentDirectory();
    if (!list) return PatchFailure(target, PatchStep::EnterDirectory, Status(StatusCode::Damaged));
    // A name that could reach outside the target fails the level before any
    // of its files is visited.
    for (std::uint32_t i = 0; i < list->GetSize(); ++i) {
      if (!list->IsListed(i)) continue;
      const EKURAArchive::EFileEntry& entry = *list->GetAt(i)->Entry;
      if (!archive_name::IsSafeEntryName(entry.GetName())) {
        return PatchFailure(target + EWideString(entry.GetName()), PatchStep::CheckNames,
                            Status(StatusCode::InvalidArgument, UnsafeName));
      }
    }
    if (std::optional<PatchFailure> failure = Visitor.EnterLevel(level)) return failure;
    for (std::uint32_t i = 0; i < list->GetSize(); ++i) {
      if (!list->IsListed(i)) continue;
      const EKURAArchive::EFileEntry& entry = *list->GetAt(i)->Entry;
      const EWideString name(entry.GetName());
      if (!entry.IsDirectory()) {
        if (std::optional<PatchFailure> failure = Visitor.VisitFile(level, entry, name)) return failure;
        continue;
      }
      EWideString subdirectory = target + name;
      subdirectory.Append(char16_t(PathSeparator));
      EWideString subRelative = relative + name;
      subRelative.Append(char16_t(PathSeparator));
      if (Archive.DescendInto(entry).Failed()) {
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

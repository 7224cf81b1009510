// The archive's stack of open directory levels.
#include "archive/archive.h"

EKURAArchive::DirectoryStack::DirectoryStack() = default;

// Each level unlinks the levels below it one by one (EFileList's
// destructor): a deep tree does not recurse.
EKURAArchive::DirectoryStack::~DirectoryStack() = default;

void EKURAArchive::DirectoryStack::Push(std::unique_ptr<EFileList> level) {
  level->Parent = std::move(Top);
  Top = std::move(level);
}

void EKURAArchive::DirectoryStack::Pop() {
  if (Top) Top = std::move(Top->Parent);
}

void EKURAArchive::DirectoryStack::Clear() { Top.reset(); }

EKURAArchive::EFileEntry* EKURAArchive::DirectoryStack::Find(const char* name) const {
  if (!Top) return nullptr;
  bool found = false;
  const std::uint32_t position = Top->FindPosition(name, &found);
  return found ? Top->GetAt(position)->Entry.get() : nullptr;
}

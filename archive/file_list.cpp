// Directory entries, list items and directory lists.
#include <cstring>
#include <new>

#include "archive/archive.h"
#include "core/heap.h"

OSL_IMPLEMENT_CLASS(EKURAArchive::EFileName, EString, "EKURAArchive::EFileName")

void OSLHeapBlockDeleter::operator()(void* block) const {
  if (block) oslHeapFree(nullptr, block, 0);
}

bool EKURAArchive::EFileEntry::SetName(const char* bytes, std::uint32_t length) {
  Name.reset();
  NameLength = 0;
  auto* block = static_cast<char*>(oslHeapAllocate(nullptr, std::size_t(length) + 1, 0));
  if (!block) return false;
  if (length) std::memcpy(block, bytes, length);
  block[length] = '\0';
  Name.reset(block);
  NameLength = length + 1;
  return true;
}

bool EKURAArchive::EFileEntry::SetExtraData(const std::uint8_t* bytes, std::uint32_t length) {
  ExtraData.reset();
  ExtraLength = 0;
  if (length == 0) return true;
  auto* block = static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, length, 0));
  if (!block) return false;
  if (bytes) {
    std::memcpy(block, bytes, length);
  } else {
    std::memset(block, 0, length);
  }
  ExtraData.reset(block);
  ExtraLength = length;
  return true;
}

std::unique_ptr<EKURAArchive::EFileEntry> EKURAArchive::EFileEntry::Clone() const {
  std::unique_ptr<EFileEntry> copy(new (std::nothrow) EFileEntry);
  if (!copy) return nullptr;
  copy->Length = Length;
  copy->Attribute = Attribute;
  copy->EncodeType = EncodeType;
  copy->Offset = Offset;
  std::memcpy(copy->FileTime, FileTime, sizeof FileTime);
  if (ExtraLength && !copy->SetExtraData(ExtraData.get(), ExtraLength)) return nullptr;
  if (Name && !copy->SetName(Name.get(), NameLength ? NameLength - 1 : 0)) return nullptr;
  copy->NameRead = NameRead;
  copy->StoredName = StoredName;
  return copy;
}

EKURAArchive::EFileName::EFileName(const char* name, std::unique_ptr<EFileEntry> entry)
    : EString(name), Entry(std::move(entry)) {}

EKURAArchive::EFileName::~EFileName() = default;

EKURAArchive::EFileList::~EFileList() {
  // Unlink the enclosing levels one by one: a deep tree must not recurse.
  std::unique_ptr<EFileList> level = std::move(Parent);
  while (level) level = std::move(level->Parent);
}

std::uint32_t EKURAArchive::EFileList::FindPosition(const char* name, bool* found) const {
  if (found) *found = false;
  std::int64_t lo = 0;
  std::int64_t hi = std::int64_t(GetSize()) - 1;
  while (lo <= hi) {
    std::int64_t mid = (lo + hi) / 2;
    int order = CompareNoCase(name, GetAt(std::uint32_t(mid))->GetBuffer());
    if (order < 0) {
      hi = mid - 1;
    } else if (order == 0) {
      if (found) *found = true;
      return std::uint32_t(mid);
    } else {
      lo = mid + 1;
    }
  }
  return std::uint32_t(lo);
}

namespace {

// An item that lost its name for want of memory would sort first and be
// found by no name.
bool HoldsName(const EKURAArchive::EFileName& item, const char* name) {
  return item.GetLength() == EString::TextLength(name);
}

}  // namespace

bool EKURAArchive::EFileList::InsertSorted(const char* name, std::unique_ptr<EFileEntry> entry) {
  auto* item = new EFileName(name, std::move(entry));
  if (!item) return false;
  if (!HoldsName(*item, name)) {
    delete item;
    return false;
  }
  std::uint32_t count = GetSize();
  // Archives are written in name order, so appending is the usual case.
  bool added = (count > 0 && CompareNoCase(GetAt(count - 1)->GetBuffer(), name) <= 0)
                   ? Add(item) >= 0
                   : InsertAt(FindPosition(name, nullptr), item);
  if (!added) delete item;
  return added;
}

bool EKURAArchive::EFileList::AddEntry(const EFileEntry& entry) {
  std::unique_ptr<EFileEntry> copy = entry.Clone();
  if (!copy) return false;
  bool found = false;
  std::uint32_t position = FindPosition(entry.GetName(), &found);
  if (found) {
    GetAt(position)->Entry = std::move(copy);
    return true;
  }
  auto* item = new EFileName(entry.GetName(), std::move(copy));
  if (!item) return false;
  if (HoldsName(*item, entry.GetName()) && InsertAt(position, item)) return true;
  delete item;
  return false;
}

bool EKURAArchive::EFileList::MergeFrom(const EFileList& source) {
  for (std::uint32_t i = 0; i < source.GetSize(); ++i) {
    const EFileName* item = source.GetAt(i);
    if (item->Entry && !AddEntry(*item->Entry)) return false;
  }
  return true;
}

bool EKURAArchive::EFileList::IsListed(std::uint32_t index) const {
  if (index >= GetSize() || !GetAt(index)->Entry) return false;
  // Equal names sit side by side in a level.
  const char* name = GetAt(index)->GetBuffer();
  for (std::uint32_t next = index + 1; next < GetSize(); ++next) {
    const EFileName* item = GetAt(next);
    if (CompareNoCase(name, item->GetBuffer()) != 0) return true;
    if (item->Entry) return false;
  }
  return true;
}

// Directory entries, list items and directory lists.
#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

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

namespace {

// Counts over positions 0..n-1 with prefix sums and the k-th unit, each
// in log n.
class CountTree {
public:
  explicit CountTree(std::size_t n) : Sums(n + 1, 0) {}

  void Add(std::size_t position, std::int64_t delta) {
    for (std::size_t i = position + 1; i < Sums.size(); i += i & (~i + 1)) Sums[i] += delta;
  }
  // The sum over positions below `position`.
  std::int64_t Below(std::size_t position) const {
    std::int64_t sum = 0;
    for (std::size_t i = position; i > 0; i -= i & (~i + 1)) sum += Sums[i];
    return sum;
  }
  // The position holding the k-th unit (k from 1), all counts 0 or 1.
  std::size_t Unit(std::int64_t k) const {
    std::size_t position = 0;
    std::size_t step = 1;
    while (step * 2 < Sums.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (position + step < Sums.size() && Sums[position + step] < k) {
        position += step;
        k -= Sums[position];
      }
    }
    return position;
  }

private:
  std::vector<std::int64_t> Sums;
};

}  // namespace

// Sorting one item after the other costs a move of the items behind each
// one; in bad order that is quadratic. The order one-by-one insertion gives
// is determined by numbers alone: the items are grouped by equal names
// (the groups are in name order), and within a group an item lands where
// the insertion's binary search first meets the group, which depends only
// on how many items sort before the name and how many are equal to it.
// The final order of each group then follows from those places.
bool EKURAArchive::EFileList::InsertAllSorted(std::vector<std::unique_ptr<EFileName>> items) {
  if (GetSize() != 0) return false;
  const std::size_t n = items.size();
  if (n == 0) return true;
  if (n > 0x7FFFFFFFu || !SetCapacity(std::uint32_t(n), 0)) return false;

  // Each item's group: the rank of its name among the distinct names.
  std::vector<std::size_t> byName(n);
  std::iota(byName.begin(), byName.end(), std::size_t(0));
  std::stable_sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) {
    return CompareNoCase(items[a]->GetBuffer(), items[b]->GetBuffer()) < 0;
  });
  std::vector<std::size_t> group(n);
  std::size_t groups = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && CompareNoCase(items[byName[k - 1]]->GetBuffer(), items[byName[k]]->GetBuffer()) != 0) ++groups;
    group[byName[k]] = groups;
  }
  ++groups;

  // Where each item goes inside its group at the time it is inserted.
  std::vector<std::size_t> place(n);
  std::vector<std::size_t> groupSize(groups, 0);
  CountTree counts(groups);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t g = group[i];
    const auto before = static_cast<std::size_t>(counts.Below(g));
    const std::size_t equal = groupSize[g];
    if (before + equal == i) {
      // Nothing sorts after the name: appended (the fast path), or the
      // first item.
      place[i] = equal;
    } else {
      // The binary search of FindPosition over items [0, i): those below
      // `before` sort before the name, the next `equal` ones are equal.
      std::int64_t lo = 0;
      std::int64_t hi = std::int64_t(i) - 1;
      std::size_t at = 0;
      bool found = false;
      while (lo <= hi) {
        const std::int64_t mid = (lo + hi) / 2;
        if (std::size_t(mid) < before) {
          lo = mid + 1;
        } else if (std::size_t(mid) >= before + equal) {
          hi = mid - 1;
        } else {
          at = std::size_t(mid) - before;
          found = true;
          break;
        }
      }
      place[i] = found ? at : std::size_t(lo) - before;
    }
    ++groupSize[g];
    counts.Add(g, 1);
  }

  // Within a group, the last item inserted keeps its place; each earlier
  // one takes the free slot its place counts to among those left.
  std::vector<std::size_t> groupStart(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) groupStart[g + 1] = groupStart[g] + groupSize[g];
  std::vector<std::vector<std::size_t>> members(groups);
  for (std::size_t g = 0; g < groups; ++g) members[g].reserve(groupSize[g]);
  for (std::size_t i = 0; i < n; ++i) members[group[i]].push_back(i);
  std::vector<std::size_t> slotOf(n);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::vector<std::size_t>& inGroup = members[g];
    CountTree free(inGroup.size());
    for (std::size_t k = 0; k < inGroup.size(); ++k) free.Add(k, 1);
    for (std::size_t k = inGroup.size(); k-- > 0;) {
      const std::size_t slot = free.Unit(std::int64_t(place[inGroup[k]]) + 1);
      free.Add(slot, -1);
      slotOf[groupStart[g] + slot] = inGroup[k];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    EFileName* item = items[slotOf[i]].release();
    if (Add(item) < 0) {
      delete item;
      return false;
    }
  }
  return true;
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

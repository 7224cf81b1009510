/*
 * Keeps a heap's listed regions in one committed table of entries sorted by start address, so
 * FindRegion can find the region holding an address by binary search. The table is built once
 * MinIndexedRegions listed regions exist. It doubles its committed size when full and is dropped
 * when a grow fails, after which FindRegion walks the chain again. It is reached only through the
 * heap's tables, so a heap without tables never has one.
 */
#include "core/heap_region_index.h"

#include <cstdint>
#include <cstring>

#include "core/heap_tables.h"
#include "platform/memory.h"

namespace heap_internal {

namespace {

struct Entry {
  std::uintptr_t Start;
  std::uintptr_t End;
  OSLHeapRegion* Region;
};

// Entries follow the header in the same committed block, so index + 1 is the first entry.
Entry* EntriesOf(RegionIndex* index) { return reinterpret_cast<Entry*>(index + 1); }
const Entry* EntriesOf(const RegionIndex* index) { return reinterpret_cast<const Entry*>(index + 1); }

// Short chains are walked; the table pays off once a heap has grown.
constexpr std::size_t MinIndexedRegions = 16;
constexpr std::size_t InitialIndexBytes = PageSize;

std::size_t CapacityFor(std::size_t bytes) {
  return (bytes - sizeof(RegionIndex)) / sizeof(Entry);
}

RegionIndex* CommitIndex(std::size_t bytes) {
  auto* index = static_cast<RegionIndex*>(platform::CommitTable(bytes));
  if (!index) return nullptr;
  index->CommitSize = bytes;
  index->Capacity = CapacityFor(bytes);
  index->Count = 0;
  return index;
}

void ReleaseIndex(RegionIndex* index) {
  if (index) platform::ReleaseRegion(index, index->CommitSize);
}

RegionIndex*& IndexOf(OSLHeap heap) { return heap->Tables->Addresses; }

// Position of the first entry that starts above `address`.
std::size_t UpperBound(const RegionIndex* index, std::uintptr_t address) {
  // Equal starts count as below, so the result is one past the last match; an empty table gives 0.
  std::size_t low = 0;
  std::size_t high = index->Count;
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (EntriesOf(index)[middle].Start <= address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

Entry EntryOf(OSLHeapRegion* region) {
  auto start = reinterpret_cast<std::uintptr_t>(region);
  return {start, start + region->RegionSize, region};
}

bool Insert(RegionIndex*& index, OSLHeapRegion* region) {
  if (index->Count == index->Capacity) {
    // If the doubled commit fails, the old table stays in place and false is returned.
    RegionIndex* larger = CommitIndex(index->CommitSize * 2);
    if (!larger) return false;
    std::memcpy(EntriesOf(larger), EntriesOf(index), index->Count * sizeof(Entry));
    larger->Count = index->Count;
    ReleaseIndex(index);
    index = larger;
  }
  Entry entry = EntryOf(region);
  std::size_t at = UpperBound(index, entry.Start);
  std::memmove(EntriesOf(index) + at + 1, EntriesOf(index) + at, (index->Count - at) * sizeof(Entry));
  EntriesOf(index)[at] = entry;
  ++index->Count;
  return true;
}

// Only normal regions are listed: a block of a large-block region always
// follows the region's first block, so its region is found from that.
bool IsListed(const OSLHeapRegion* region) { return region->FreeHead != nullptr; }

void BuildIndex(OSLHeap heap) {
  std::size_t regions = 0;
  for (OSLHeapRegion* r = heap; r; r = r->Next) regions += IsListed(r) ? 1 : 0;
  if (regions < MinIndexedRegions) return;
  std::size_t bytes = InitialIndexBytes;
  while (CapacityFor(bytes) < regions * 2) bytes *= 2;
  RegionIndex* index = CommitIndex(bytes);
  if (!index) return;
  for (OSLHeapRegion* r = heap; r; r = r->Next) {
    if (IsListed(r)) Insert(index, r);
  }
  IndexOf(heap) = index;
}

}  // namespace

OSLHeapRegion* FindRegion(OSLHeap heap, const void* address) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  if (const RegionIndex* index = heap->Tables ? heap->Tables->Addresses : nullptr) {
    if (index->Count == 0) return nullptr;
    // The last entry that starts at or below `at`, found without branches
    // that depend on the address (they would be mispredicted half the time).
    const Entry* entry = EntriesOf(index);
    // Example: with starts 10, 20, 30, 40, 50 and at 35, the steps move to 30 and stay there. An
    // address below every start leaves the first entry, which the range check then rejects.
    for (std::size_t count = index->Count; count > 1;) {
      const std::size_t half = count / 2;
      entry = entry[half].Start <= at ? entry + half : entry;
      count -= half;
    }
    return at >= entry->Start && at < entry->End ? entry->Region : nullptr;
  }
  // Without an index, the chain is searched only up to its first unlisted region.
  for (OSLHeapRegion* r = heap; r && IsListed(r); r = r->Next) {
    auto start = reinterpret_cast<std::uintptr_t>(r);
    if (at >= start && at < start + r->RegionSize) return r;
  }
  return nullptr;
}

void IndexRegionAdded(OSLHeap heap, OSLHeapRegion* region) {
  if (!heap->Tables || !IsListed(region)) return;
  if (!IndexOf(heap)) {
    BuildIndex(heap);
    return;
  }
  // A failed grow drops the whole index rather than keep one that misses a region.
  if (!Insert(IndexOf(heap), region)) IndexRelease(heap);
}

void IndexRegionRemoved(OSLHeap heap, OSLHeapRegion* region) {
  RegionIndex* index = heap->Tables ? IndexOf(heap) : nullptr;
  if (!index) return;
  std::size_t above = UpperBound(index, reinterpret_cast<std::uintptr_t>(region));
  // A region not in the table leaves it unchanged; removals never shrink the committed block.
  if (above == 0 || EntriesOf(index)[above - 1].Region != region) return;
  std::size_t at = above - 1;
  std::memmove(EntriesOf(index) + at, EntriesOf(index) + at + 1, (index->Count - at - 1) * sizeof(Entry));
  --index->Count;
}

void IndexRelease(OSLHeap heap) {
  if (!heap->Tables) return;
  ReleaseIndex(IndexOf(heap));
  IndexOf(heap) = nullptr;
}

}  // namespace heap_internal

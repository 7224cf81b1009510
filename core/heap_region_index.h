// An address-ordered table of a heap's normal regions, so that freeing a
// block finds its region by binary search instead of walking the chain. It
// only speeds up the lookup: when the table cannot be had, the chain is
// walked instead. Large-block regions are not listed: their one block always
// follows the region's first block, which names the region.
#pragma once

#include "core/heap_internal.h"

namespace heap_internal {

// The table's header; the entries follow it, sorted by start address.
struct RegionIndex {
  std::size_t CommitSize;
  std::size_t Capacity;
  std::size_t Count;
};

// The normal region of `heap` whose address range holds `address`, or null.
OSLHeapRegion* FindRegion(OSLHeap heap, const void* address);

// Keep the table in step with the chain. Called under the heap's lock; the
// table lives in the heap's tables (heap_tables.h) and is made once the heap
// has grown.
void IndexRegionAdded(OSLHeap heap, OSLHeapRegion* region);
void IndexRegionRemoved(OSLHeap heap, OSLHeapRegion* region);
void IndexRelease(OSLHeap heap);

}  // namespace heap_internal

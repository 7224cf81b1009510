// A record of whole free-list walks, so that a region searched again before
// anything in it changed is answered by binary search instead of a walk.
//
// A walk visits the free list in order, returns the first block that fits
// and stops once the budget (free bytes less the split margin, less every
// payload seen) falls below the request; a failed walk leaves the largest
// payload seen and the budget left. With the running sums and maxima of the
// list recorded, the same answers come out of two binary searches. Changes
// to a region's free blocks are applied to its record as they happen, so
// the list itself is walked only to make a record.
#pragma once

#include <cstddef>

#include "core/heap_internal.h"

namespace heap_internal {

struct WalkCache;
struct WalkTrace;

// Outcome of a walk: the block that fits, or, for a failed walk, what it saw.
struct WalkOutcome {
  BlockHeader* Fit;
  std::size_t Remaining;  // budget left, 0 when it went below 0
  std::size_t Largest;    // largest payload seen
};

WalkCache* WalkCacheCreate();  // null when the memory cannot be had
void WalkCacheRelease(WalkCache* cache);

// The outcome of walking `region`'s free list for `size` bytes, when the
// region's list is on record.
bool WalkCacheLookup(OSLHeap heap, OSLHeapRegion* region, std::size_t size, WalkOutcome& outcome);
// Records `region`'s whole free list; false when there is no room for it.
bool WalkCacheRecord(OSLHeap heap, OSLHeapRegion* region);
// The region went away.
void WalkCacheForget(OSLHeap heap, OSLHeapRegion* region);

// The record of `region`, or null, for the edits below (each does nothing
// with a null record, and drops a record it cannot follow).
WalkTrace* WalkCacheTraceOf(OSLHeap heap, OSLHeapRegion* region);
void TraceInsertAfterHead(WalkTrace* trace, BlockHeader* block, std::size_t payload);
void TraceResize(WalkTrace* trace, BlockHeader* block, std::size_t payload);
void TraceRemove(WalkTrace* trace, BlockHeader* block);
void TraceMove(WalkTrace* trace, BlockHeader* from, BlockHeader* to, std::size_t payload);

// Whether the record of `region`, if any, matches its free list step for
// step (for the consistency walk).
bool WalkCacheMatches(OSLHeap heap, OSLHeapRegion* region);

// Tests compare results with and without the record.
void SetWalkCacheEnabled(bool enabled);

}  // namespace heap_internal

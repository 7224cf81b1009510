/*
 * Keeps a copy of each region's whole free list, with running payload sums and maxima, in a fixed
 * table of 1024 slots of 4096 bytes. A slot is chosen by hashing the region's page number, so a
 * slot holds at most one region's record at a time. WalkCacheRecord fills a slot by walking the
 * list, and WalkCacheLookup answers a walk from it by binary search. The Trace edits keep a record
 * in step as blocks are inserted after the head, resized, removed or moved; an edit they cannot
 * follow clears the slot. A live record always has its head step, since an empty list is never
 * recorded and the head is never removed.
 */
#include "core/heap_walk_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/heap_region_index.h"
#include "platform/memory.h"

namespace heap_internal {

// Header at the start of each slot; the steps follow it directly in the same slot. Region tells
// which region owns the slot, since different regions can hash to the same one.
struct WalkTrace {
  OSLHeapRegion* Region;  // null: slot unused
  std::uint32_t Count;
};

namespace {

// One step of the walk: the block, and the sums and maxima through it.
struct WalkStep {
  BlockHeader* Block;
  std::uint32_t Payload;
  std::uint32_t Through;      // payloads from the head through this block
  std::uint32_t LargestAll;   // largest payload from the head through this block
  std::uint32_t LargestTail;  // the same without the head (0 for the head)
};

// The table is SlotCount slots in one committed region; WalkCacheCreate and WalkCacheRelease both
// use SlotCount * SlotBytes.
constexpr std::size_t SlotBytes = 4096;
constexpr unsigned SlotBits = 10;
constexpr std::size_t SlotCount = std::size_t{1} << SlotBits;

// Steps that fit in a slot after its header; with a 16-byte header and 24-byte steps on a 64-bit
// build, (4096 - 16) / 24 = 170. Longer lists are not recorded.
constexpr std::size_t StepCapacity = (SlotBytes - sizeof(WalkTrace)) / sizeof(WalkStep);

// Checked only by lookup and recording; edits and forgetting still run while it is off, so records
// made earlier stay in step.
bool Enabled = true;

WalkTrace* SlotOf(WalkCache* cache, const OSLHeapRegion* region) {
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(region) / PageSize);
  // Multiplicative hashing: the top SlotBits bits of the 64-bit product pick one of the 1024
  // slots.
  const std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - SlotBits));
  return reinterpret_cast<WalkTrace*>(reinterpret_cast<unsigned char*>(cache) + slot * SlotBytes);
}

WalkStep* StepsOf(WalkTrace* trace) { return reinterpret_cast<WalkStep*>(trace + 1); }

WalkCache* CacheOf(OSLHeap heap) { return heap->Index ? heap->Index->Cache : nullptr; }

std::size_t PayloadSize(const BlockHeader* block) { return std::size_t{block->SizeAndFlags & SizeMask} * SizeUnit; }

// Recomputes the sums and maxima from step `from` on.
void Recompute(WalkTrace* trace, std::size_t from) {
  // Each step's fields depend only on the step before it, so an edit at position i needs only
  // steps i onward recomputed.
  WalkStep* steps = StepsOf(trace);
  for (std::size_t i = from; i < trace->Count; ++i) {
    WalkStep& step = steps[i];
    if (i == 0) {
      step.Through = step.LargestAll = step.Payload;
      step.LargestTail = 0;
      continue;
    }
    const WalkStep& before = steps[i - 1];
    step.Through = before.Through + step.Payload;
    step.LargestAll = std::max(before.LargestAll, step.Payload);
    step.LargestTail = std::max(before.LargestTail, step.Payload);
  }
}

// Position of `block` in the record; Count when absent.
std::size_t PositionOf(WalkTrace* trace, const BlockHeader* block) {
  // Linear scan, so each Trace edit that looks up a block costs time in proportion to the list's
  // length.
  const WalkStep* steps = StepsOf(trace);
  std::size_t i = 0;
  while (i < trace->Count && steps[i].Block != block) ++i;
  return i;
}

// First step in [from, to) whose value reaches `value`; `to` when none.
template <class Field>
std::size_t FirstReaching(const WalkStep* steps, std::size_t from, std::size_t to, std::size_t value, Field field) {
  // Lower-bound binary search; valid only because Through and both maxima never decrease from one
  // step to the next.
  while (from < to) {
    std::size_t middle = from + (to - from) / 2;
    if (field(steps[middle]) >= value) {
      to = middle;
    } else {
      from = middle + 1;
    }
  }
  return from;
}

}  // namespace

// A null cache makes every function below act as if nothing is on record.
WalkCache* WalkCacheCreate() {
  // Zero-filled: every slot starts unused.
  return static_cast<WalkCache*>(platform::CommitRegion(SlotCount * SlotBytes));
}

void WalkCacheRelease(WalkCache* cache) {
  if (cache) platform::ReleaseRegion(cache, SlotCount * SlotBytes);
}

bool WalkCacheLookup(OSLHeap heap, OSLHeapRegion* region, std::size_t size, WalkOutcome& outcome) {
  WalkCache* cache = CacheOf(heap);
  if (!cache || !Enabled) return false;
  WalkTrace* trace = SlotOf(cache, region);
  if (trace->Region != region) return false;
  const WalkStep* steps = StepsOf(trace);
  const std::size_t count = trace->Count;
  // The last running sum is the total of all recorded payloads; when it differs from FreeBytes,
  // the list changed without a Trace edit, so the record is dropped and the caller must walk.
  if (steps[count - 1].Through != region->FreeBytes) {  // lost step with the list
    trace->Region = nullptr;
    return false;
  }

  // The walk stops at the first step whose budget falls below `size`, that
  // is, whose running sum exceeds FreeBytes - SplitMargin - size.
  const auto budget = static_cast<std::ptrdiff_t>(region->FreeBytes) - static_cast<std::ptrdiff_t>(SplitMargin);
  const std::ptrdiff_t limit = budget - static_cast<std::ptrdiff_t>(size);
  std::size_t stop = count - 1;
  // For example, with a budget of 900 and a size of 100, the limit is 800; for sums 300, 600, 900
  // the first sum above 800 is at step 2, so the walk visits steps 0 to 2. A negative limit stops
  // at the head, and when no sum exceeds the limit the walk runs to the last step.
  if (limit < 0) {
    stop = 0;
  } else {
    stop = FirstReaching(steps, 0, count, static_cast<std::size_t>(limit) + 1,
                         [](const WalkStep& s) { return std::size_t{s.Through}; });
    if (stop == count) stop = count - 1;
  }

  // The head needs room for the split margin; later blocks for a header.
  if (steps[0].Through >= size + SplitMargin) {
    outcome = {steps[0].Block, 0, 0};
    return true;
  }
  // LargestTail never decreases, so the first step whose LargestTail reaches size +
  // BlockHeaderSize is the first block after the head that fits. That is the block the walk
  // returns; only steps up to stop are searched.
  const std::size_t fit = FirstReaching(steps, 1, stop + 1, size + BlockHeaderSize,
                                        [](const WalkStep& s) { return std::size_t{s.LargestTail}; });
  if (fit <= stop) {
    outcome = {steps[fit].Block, 0, 0};
    return true;
  }
  // Failed walk: the budget left after the payloads of every visited step, clamped at 0, and the
  // largest visited payload, head included.
  const std::ptrdiff_t remaining = budget - static_cast<std::ptrdiff_t>(steps[stop].Through);
  outcome = {nullptr, remaining > 0 ? static_cast<std::size_t>(remaining) : 0, steps[stop].LargestAll};
  return true;
}

// Overwrites whatever region held the slot, evicting its record. A list with more than
// StepCapacity blocks, or an empty list, leaves the slot unused and returns false.
bool WalkCacheRecord(OSLHeap heap, OSLHeapRegion* region) {
  WalkCache* cache = CacheOf(heap);
  if (!cache || !Enabled) return false;
  WalkTrace* trace = SlotOf(cache, region);
  WalkStep* steps = StepsOf(trace);
  std::size_t count = 0;
  for (BlockHeader* block = region->FreeHead; block;
       block = reinterpret_cast<FreeLinks*>(reinterpret_cast<unsigned char*>(block) + BlockHeaderSize)->NextFree) {
    if (count == StepCapacity) {
      trace->Region = nullptr;
      return false;
    }
    steps[count++] = WalkStep{block, static_cast<std::uint32_t>(PayloadSize(block)), 0, 0, 0};
  }
  // An empty list leaves the slot unused, so every live record has at least one step; Lookup's
  // steps[count - 1] and TraceInsertAfterHead rely on this.
  trace->Region = count ? region : nullptr;
  trace->Count = static_cast<std::uint32_t>(count);
  Recompute(trace, 0);
  return count != 0;
}

// Clears the slot only while it still belongs to this region; another region that took the slot
// keeps its record.
void WalkCacheForget(OSLHeap heap, OSLHeapRegion* region) {
  WalkCache* cache = CacheOf(heap);
  if (!cache) return;
  WalkTrace* trace = SlotOf(cache, region);
  if (trace->Region == region) trace->Region = nullptr;
}

WalkTrace* WalkCacheTraceOf(OSLHeap heap, OSLHeapRegion* region) {
  WalkCache* cache = CacheOf(heap);
  if (!cache) return nullptr;
  WalkTrace* trace = SlotOf(cache, region);
  return trace->Region == region ? trace : nullptr;
}

// The new block becomes the second step, after the head, and steps 1 onward shift down by one. A
// full record is dropped instead of grown.
void TraceInsertAfterHead(WalkTrace* trace, BlockHeader* block, std::size_t payload) {
  if (!trace) return;
  if (trace->Count == StepCapacity) {
    trace->Region = nullptr;
    return;
  }
  WalkStep* steps = StepsOf(trace);
  std::memmove(steps + 2, steps + 1, (trace->Count - 1) * sizeof(WalkStep));
  steps[1] = WalkStep{block, static_cast<std::uint32_t>(payload), 0, 0, 0};
  ++trace->Count;
  Recompute(trace, 1);
}

// Sets the payload of a block already on record; a block not found means the record lost step, so
// the record is dropped.
void TraceResize(WalkTrace* trace, BlockHeader* block, std::size_t payload) {
  if (!trace) return;
  const std::size_t at = PositionOf(trace, block);
  if (at == trace->Count) {
    trace->Region = nullptr;
    return;
  }
  StepsOf(trace)[at].Payload = static_cast<std::uint32_t>(payload);
  Recompute(trace, at);
}

// Later steps shift up by one over the removed step.
void TraceRemove(WalkTrace* trace, BlockHeader* block) {
  if (!trace) return;
  const std::size_t at = PositionOf(trace, block);
  if (at == 0 || at == trace->Count) {  // the head is never removed
    trace->Region = nullptr;
    return;
  }
  WalkStep* steps = StepsOf(trace);
  std::memmove(steps + at, steps + at + 1, (trace->Count - at - 1) * sizeof(WalkStep));
  --trace->Count;
  Recompute(trace, at);
}

// The block keeps its place in the list but now lives at `to` with a new payload.
void TraceMove(WalkTrace* trace, BlockHeader* from, BlockHeader* to, std::size_t payload) {
  if (!trace) return;
  const std::size_t at = PositionOf(trace, from);
  if (at == trace->Count) {
    trace->Region = nullptr;
    return;
  }
  StepsOf(trace)[at].Block = to;
  StepsOf(trace)[at].Payload = static_cast<std::uint32_t>(payload);
  Recompute(trace, at);
}

// No record counts as a match. Otherwise the list is walked afresh and each step's block, payload,
// sum and maxima are compared; a list longer or shorter than the record fails.
bool WalkCacheMatches(OSLHeap heap, OSLHeapRegion* region) {
  WalkTrace* trace = WalkCacheTraceOf(heap, region);
  if (!trace) return true;
  const WalkStep* steps = StepsOf(trace);
  std::uint32_t through = 0, largestAll = 0, largestTail = 0;
  std::size_t i = 0;
  for (BlockHeader* block = region->FreeHead; block;
       block = reinterpret_cast<FreeLinks*>(reinterpret_cast<unsigned char*>(block) + BlockHeaderSize)->NextFree, ++i) {
    const auto payload = static_cast<std::uint32_t>(PayloadSize(block));
    through += payload;
    largestAll = std::max(largestAll, payload);
    if (i > 0) largestTail = std::max(largestTail, payload);
    if (i >= trace->Count) return false;
    const WalkStep& step = steps[i];
    if (step.Block != block || step.Payload != payload || step.Through != through || step.LargestAll != largestAll ||
        step.LargestTail != largestTail) {
      return false;
    }
  }
  return i == trace->Count;
}

void SetWalkCacheEnabled(bool enabled) { Enabled = enabled; }

}  // namespace heap_internal

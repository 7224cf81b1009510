#include "core/heap_walk_cache.h"

#include <cstdint>

#include "core/heap_region_index.h"
#include "platform/memory.h"

namespace heap_internal {
namespace {

// One step of the walk: the block, and the sums and maxima through it.
struct WalkStep {
  BlockHeader* Block;
  std::uint32_t Through;      // payloads from the head through this block
  std::uint32_t LargestAll;   // largest payload from the head through this block
  std::uint32_t LargestTail;  // the same without the head (0 for the head)
};

constexpr std::size_t SlotBytes = 4096;
constexpr unsigned SlotBits = 8;
constexpr std::size_t SlotCount = std::size_t{1} << SlotBits;

struct WalkTrace {
  OSLHeapRegion* Region;  // null: slot unused
  std::uint32_t Count;
  std::uint32_t FreeBytes;
};
constexpr std::size_t StepCapacity = (SlotBytes - sizeof(WalkTrace)) / sizeof(WalkStep);

bool Enabled = true;

WalkTrace* SlotOf(WalkCache* cache, const OSLHeapRegion* region) {
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(region) / PageSize);
  const std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - SlotBits));
  return reinterpret_cast<WalkTrace*>(reinterpret_cast<unsigned char*>(cache) + slot * SlotBytes);
}

WalkStep* StepsOf(WalkTrace* trace) { return reinterpret_cast<WalkStep*>(trace + 1); }

WalkCache* CacheOf(OSLHeap heap) { return heap->Index ? heap->Index->Cache : nullptr; }

std::size_t PayloadSize(const BlockHeader* block) { return std::size_t{block->SizeAndFlags & SizeMask} * SizeUnit; }

// First step in [from, to) whose value reaches `value`; `to` when none.
template <class Field>
std::size_t FirstReaching(const WalkStep* steps, std::size_t from, std::size_t to, std::size_t value, Field field) {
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
  if (trace->Region != region || trace->FreeBytes != region->FreeBytes) return false;
  const WalkStep* steps = StepsOf(trace);
  const std::size_t count = trace->Count;

  // The walk stops at the first step whose budget falls below `size`, that
  // is, whose running sum exceeds FreeBytes - SplitMargin - size.
  const auto budget = static_cast<std::ptrdiff_t>(region->FreeBytes) - static_cast<std::ptrdiff_t>(SplitMargin);
  const std::ptrdiff_t limit = budget - static_cast<std::ptrdiff_t>(size);
  std::size_t stop = count - 1;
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
  const std::size_t fit = FirstReaching(steps, 1, stop + 1, size + BlockHeaderSize,
                                        [](const WalkStep& s) { return std::size_t{s.LargestTail}; });
  if (fit <= stop) {
    outcome = {steps[fit].Block, 0, 0};
    return true;
  }
  const std::ptrdiff_t remaining = budget - static_cast<std::ptrdiff_t>(steps[stop].Through);
  outcome = {nullptr, remaining > 0 ? static_cast<std::size_t>(remaining) : 0, steps[stop].LargestAll};
  return true;
}

void WalkCacheRecord(OSLHeap heap, OSLHeapRegion* region) {
  WalkCache* cache = CacheOf(heap);
  if (!cache || !Enabled) return;
  WalkTrace* trace = SlotOf(cache, region);
  WalkStep* steps = StepsOf(trace);
  std::size_t count = 0;
  std::uint32_t through = 0, largestAll = 0, largestTail = 0;
  for (BlockHeader* block = region->FreeHead; block;
       block = reinterpret_cast<FreeLinks*>(reinterpret_cast<unsigned char*>(block) + BlockHeaderSize)->NextFree) {
    if (count == StepCapacity) {
      trace->Region = nullptr;
      return;
    }
    const auto payload = static_cast<std::uint32_t>(PayloadSize(block));
    through += payload;
    largestAll = payload > largestAll ? payload : largestAll;
    if (count > 0) largestTail = payload > largestTail ? payload : largestTail;
    steps[count++] = WalkStep{block, through, largestAll, largestTail};
  }
  trace->Region = count ? region : nullptr;
  trace->Count = static_cast<std::uint32_t>(count);
  trace->FreeBytes = region->FreeBytes;
}

void WalkCacheForget(OSLHeap heap, OSLHeapRegion* region) {
  WalkCache* cache = CacheOf(heap);
  if (!cache) return;
  WalkTrace* trace = SlotOf(cache, region);
  if (trace->Region == region) trace->Region = nullptr;
}

void SetWalkCacheEnabled(bool enabled) { Enabled = enabled; }

}  // namespace heap_internal

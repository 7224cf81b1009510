// The runtime heap's memory layout, shared by the allocator, the stack heap
// and the tests that look inside a heap. Nothing outside core/ includes it.
//
// On 32-bit builds the layout is the historical one: an 80-byte region
// header, 8-byte block headers, payloads in 8-byte units, so a fresh region
// of S bytes offers one free block of S - 88 bytes. On 64-bit builds every
// figure follows from the pointer size, and payloads stay aligned to 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/heap.h"
#include "platform/lock.h"

namespace heap_internal {

// --- Blocks --------------------------------------------------------------

// The header in front of every payload.
struct BlockHeader {
  std::uint32_t SizeAndFlags;  // payload size in SizeUnit units, and the bits below
#if UINTPTR_MAX > 0xFFFFFFFFu
  // Bytes that would be padding on 64-bit builds. A free block keeps its
  // slot in the region's free-list record here, as a hint that is checked
  // before it is used; nothing else reads it.
  std::uint32_t RecordSlot;
#endif
  BlockHeader* Previous;  // the previous block; the region header for the first block
};

// A free block keeps its list links in its first payload bytes.
struct FreeLinks {
  BlockHeader* PreviousFree;
  BlockHeader* NextFree;
};

constexpr std::uint32_t SizeMask = 0x0FFFFFFFu;
constexpr std::uint32_t MarkerBit = 1u << 28;  // made by this allocator
constexpr std::uint32_t FirstBit = 1u << 29;   // first block of its region
constexpr std::uint32_t LastBit = 1u << 30;    // last block of its region
constexpr std::uint32_t FreeBit = 1u << 31;
constexpr std::uint32_t FlagBits = MarkerBit | FirstBit | LastBit | FreeBit;
constexpr std::size_t SizeUnit = 4;  // the size field counts 4-byte units

constexpr std::size_t BlockHeaderSize = sizeof(BlockHeader);
// Payload sizes are multiples of the block header size, so that every
// payload stays aligned to it.
constexpr std::size_t Granule = BlockHeaderSize;
// Largest payload the size field can hold.
constexpr std::size_t MaxPayload = (std::size_t{SizeMask} * SizeUnit) / Granule * Granule;

// --- Regions -------------------------------------------------------------

constexpr std::size_t PageSize = 4096;
constexpr std::size_t DefaultRegionSize = 0x10000;  // initial and grow size when given 0
constexpr std::size_t RegionAlign = 16;              // a region carved from a parent heap

struct HeapTables;
struct RegionRecord;

}  // namespace heap_internal

// The header at the start of every region; the heap handle points at the
// heap's main region.
struct OSLHeapRegion {
  OSLHeapRegion* Next;
  OSLHeapRegion* Previous;
  heap_internal::BlockHeader* FreeHead;  // the first block; null in a large-block region
  std::uint32_t FreeBytes;               // sum of free payloads
  std::uint32_t LargestFree;             // upper bound used to skip the region
  std::uint32_t GrowSize;
  OSLHeapRegion* Last;  // tail of the chain (main region; null while alone)
  std::uint32_t Flags;
  std::uint32_t RegionSize;
  std::int32_t ReferenceCount;
  OSLHeapRegion* Parent;
  void* ParentBlock;  // the parent heap's block that holds this region
  platform::RecursiveLock Lock;  // main region only, unless no-lock
  // Tables that speed the search up (heap_tables.h); null when there are
  // none. They live in what would otherwise be alignment padding on 32-bit
  // builds.
  union {
    heap_internal::HeapTables* Tables;    // main region: the heap's tables
    heap_internal::RegionRecord* Record;  // other normal regions: the region's free-list record
  };
};

namespace heap_internal {

constexpr std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}
constexpr std::size_t AlignDown(std::size_t value, std::size_t alignment) { return value / alignment * alignment; }

constexpr std::size_t RegionHeaderSize = AlignUp(sizeof(OSLHeapRegion), Granule);
// A fresh region of S bytes has one free block of S - FirstPayloadOffset.
constexpr std::size_t FirstPayloadOffset = RegionHeaderSize + BlockHeaderSize;

// A free block is split only when the rest keeps a header and a usable
// payload; the same margin is held back in the first block, which must stay
// as the free-list head, and off a region's walking budget.
constexpr std::size_t SplitMargin = 4 * BlockHeaderSize;
constexpr std::size_t MinFreePayload = SplitMargin - BlockHeaderSize;

// A large-block region: the caller's block is carved from the top of the
// first block, aligned down to LargeBlockAlign. Subtracting LargeCarveSlack
// before aligning leaves the first block at least MinFreePayload (the block
// sizes are multiples of Granule, which exceeds the 3 subtracted).
constexpr std::size_t LargeBlockAlign = 16;
constexpr std::size_t LargeCarveSlack = BlockHeaderSize + MinFreePayload - 3;
// Bytes of a large-block region that are not the caller's block; a request
// of b gets a region of (b + LargeRegionRounding) aligned down to a page.
constexpr std::size_t LargeRegionOverhead = AlignUp(FirstPayloadOffset + LargeCarveSlack, LargeBlockAlign);
constexpr std::size_t LargeRegionRounding = PageSize - 1 + LargeRegionOverhead;
// A request that fits no region gets one of (b + NewRegionSlack) or more:
// room for the region header, the first block's margin and then some.
constexpr std::size_t NewRegionSlack = FirstPayloadOffset + RegionHeaderSize;

// Requests of half the grow size or more get a region of their own.
constexpr std::size_t LargeRequestDivisor = 2;
// Shrinking the last block of a region moves it when the new size is at most
// one of these (small blocks should not pin a large or fresh region).
constexpr std::size_t ShrinkMoveLimit = 256;
constexpr std::size_t ShrinkMoveGrowDivisor = 16;

// The largest region: its first block fits the size field, and with the
// alignment slack it can still be carved from a parent heap.
constexpr std::size_t MaxRegionSize = AlignDown(MaxPayload - RegionAlign, PageSize);

static_assert(sizeof(void*) != 4 || BlockHeaderSize == 8, "32-bit block header is 8 bytes");
static_assert(sizeof(void*) != 4 || RegionHeaderSize == 80, "32-bit region header is 80 bytes");
static_assert(sizeof(void*) != 4 || FirstPayloadOffset == 88);
static_assert(sizeof(void*) != 4 || (SplitMargin == 32 && LargeCarveSlack == 29 && LargeRegionRounding == 4223));
static_assert(sizeof(void*) != 4 || NewRegionSlack == 168);
static_assert(sizeof(void*) == 4 || Granule >= alignof(std::max_align_t), "payloads keep the strictest alignment");
static_assert(FirstPayloadOffset % Granule == 0 && PageSize % Granule == 0);
static_assert(sizeof(FreeLinks) <= MinFreePayload, "a free block holds its links");
static_assert(NewRegionSlack >= FirstPayloadOffset + SplitMargin, "a new region fits the request that made it");
static_assert(MaxRegionSize <= 0xFFFFFFFFu && MaxRegionSize - FirstPayloadOffset <= MaxPayload);

// --- Stack heap ----------------------------------------------------------

constexpr std::size_t StackGranule = 16;

}  // namespace heap_internal

struct OSLStackHeapRegion {
  OSLStackHeapRegion* Next;     // next extension region
  OSLStackHeapRegion* Current;  // region allocations come from (first region only)
  std::size_t GrowSize;
  unsigned char* Data;
  std::size_t Capacity;
  std::size_t Used;
};

namespace heap_internal {

constexpr std::size_t StackHeaderSize = AlignUp(sizeof(OSLStackHeapRegion), StackGranule);
static_assert(sizeof(void*) != 4 || StackHeaderSize == 32, "32-bit stack heap header is 32 bytes");

// Walks every region of `heap` and checks the block chains, the free lists,
// the free-byte counts and the region chain. Returns an empty string when all
// is sound, else a description of the first fault. For tests and debugging.
std::string CheckHeapConsistency(OSLHeap heap);

// The blocks a heap has handed out and not taken back.
struct HeapUsage {
  std::size_t Blocks = 0;
  std::size_t Bytes = 0;  // their payloads

  friend bool operator==(const HeapUsage&, const HeapUsage&) = default;
};

// Counts the live blocks of `heap` (null: the global heap) under its lock.
// For tests that check that an operation gave back all it took.
HeapUsage MeasureHeapUsage(OSLHeap heap);

}  // namespace heap_internal

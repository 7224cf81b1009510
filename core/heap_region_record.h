// A record of one region's free list, so that a first-fit walk is answered
// from two small arrays instead of by chasing the list through the region.
//
// The list starts at the region's first block and every freed block is
// inserted right after it; a block keeps its place when it is split, grown,
// shrunk or moved. So, head aside, list order is insertion order, newest
// first: the record gives each inserted block the next slot, and the list
// reads the slots from the top down. A removed block leaves an empty slot
// (payload 0) that is squeezed out when the slots run out.
//
// Per group of slots the record keeps the sum and the largest payload (made
// exact again only when a walk needs it, since a shrinking block would
// otherwise cost a pass over its group each time), so a
// walk passes over whole groups that can neither hold the request nor use up
// the walk's budget. The result is exactly the walk's: the same block, or for
// a failed walk the same remaining budget and largest payload seen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/heap_internal.h"

namespace heap_internal {

constexpr std::size_t RecordSlots = 256;
constexpr std::size_t RecordGroup = 16;
constexpr std::size_t RecordGroups = RecordSlots / RecordGroup;
// Offsets and payloads are kept in granules in 16 bits: larger regions are
// walked instead.
constexpr std::size_t MaxRecordedRegion = std::size_t{0x10000} * Granule;

struct RegionRecord {
  OSLHeapRegion* Region;
  RegionRecord* NextSpare;     // the pool's list of unused records
  std::uint32_t ChainPosition;  // the region's place in the heap's chain table
  std::uint32_t ListLength;     // blocks on the free list after the head, always kept
  std::uint32_t Top;            // slots in use, filled or emptied
  std::uint32_t Found;          // slot of the block the last walk chose
  std::uint32_t HeadPayload;    // the head's payload in bytes, so that a walk need not read it
  bool Recordable;              // the region fits the 16-bit fields
  bool Valid;                   // the slots hold the list; else the list is walked
  std::uint16_t Offset[RecordSlots];   // the block header's offset in the region, in granules; 0 = empty
  std::uint16_t Payload[RecordSlots];  // payload in granules; 0 = empty
  std::uint32_t GroupSum[RecordGroups];
  // Largest payload per group; only an upper bound for a group whose bit is
  // set in StaleMax, which a walk makes exact before it relies on it.
  std::uint16_t GroupMax[RecordGroups];
  std::uint32_t StaleMax;
};

// A walk's result: the block that fits, or, for a failed walk, what it saw.
struct WalkOutcome {
  BlockHeader* Fit;
  std::size_t Remaining;  // budget left, 0 when it went below 0
  std::size_t Largest;    // largest payload seen
};

// Starts the record of `region`, whose free list is just its first block.
void RecordStart(RegionRecord* record, OSLHeapRegion* region);

// Answers a walk of the region's free list for `size` bytes, given the
// region's free bytes. False when the record cannot answer (the region is
// walked instead). Reads neither the region's header nor its head block.
bool RecordWalk(RegionRecord* record, std::size_t freeBytes, std::size_t size, WalkOutcome& outcome);

// The free list changed; each does nothing with a null record. The head (the
// region's first block) is not recorded: of changes to it only its payload
// is noted.
void RecordInsertAfterHead(RegionRecord* record, BlockHeader* block);
void RecordResize(RegionRecord* record, BlockHeader* block, std::size_t payload);
void RecordRemove(RegionRecord* record, BlockHeader* block);
void RecordMove(RegionRecord* record, BlockHeader* from, BlockHeader* to, std::size_t payload);

// Whether the record agrees with the region's free list (for the
// consistency walk). A record that has given up (not valid) agrees when its
// list length does.
bool RecordMatches(const RegionRecord* record);

}  // namespace heap_internal

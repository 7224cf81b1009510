#include "core/heap_region_record.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace heap_internal {
namespace {

std::size_t PayloadSize(const BlockHeader* block) { return std::size_t{block->SizeAndFlags & SizeMask} * SizeUnit; }

BlockHeader* NextFreeOf(BlockHeader* block) {
  return reinterpret_cast<FreeLinks*>(reinterpret_cast<unsigned char*>(block) + BlockHeaderSize)->NextFree;
}

unsigned char* BaseOf(const RegionRecord* record) { return reinterpret_cast<unsigned char*>(record->Region); }

std::uint16_t OffsetOf(const RegionRecord* record, const BlockHeader* block) {
  return static_cast<std::uint16_t>((reinterpret_cast<const unsigned char*>(block) - BaseOf(record)) / Granule);
}

BlockHeader* BlockAt(const RegionRecord* record, std::size_t slot) {
  return reinterpret_cast<BlockHeader*>(BaseOf(record) + std::size_t{record->Offset[slot]} * Granule);
}

std::uint16_t Granules(std::size_t payload) { return static_cast<std::uint16_t>(payload / Granule); }

// The head is the region's first block; its flags say so without a look at
// the region's header.
bool IsHead(const BlockHeader* block) { return (block->SizeAndFlags & FirstBit) != 0; }

BlockHeader* HeadOf(const RegionRecord* record) {
  return reinterpret_cast<BlockHeader*>(BaseOf(record) + RegionHeaderSize);
}

// Free blocks remember their slot where the header has room for it (64-bit
// builds); the hint is checked against the slot before it is trusted.
void NoteSlot([[maybe_unused]] BlockHeader* block, [[maybe_unused]] std::size_t slot) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  block->RecordSlot = static_cast<std::uint32_t>(slot);
#endif
}

std::size_t SlotHint([[maybe_unused]] const RegionRecord* record, [[maybe_unused]] const BlockHeader* block) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  return block->RecordSlot;
#else
  return record->Found;
#endif
}

void Summarize(RegionRecord* record, std::size_t group) {
  std::uint32_t sum = 0;
  std::uint16_t largest = 0;
  for (std::size_t slot = group * RecordGroup; slot < (group + 1) * RecordGroup; ++slot) {
    sum += record->Payload[slot];
    largest = std::max(largest, record->Payload[slot]);
  }
  record->GroupSum[group] = sum;
  record->GroupMax[group] = largest;
  record->StaleMax &= ~(1u << group);
}

std::uint16_t ExactGroupMax(RegionRecord* record, std::size_t group) {
  if (record->StaleMax & (1u << group)) Summarize(record, group);
  return record->GroupMax[group];
}

void SummarizeAll(RegionRecord* record) {
  for (std::size_t group = 0; group < RecordGroups; ++group) Summarize(record, group);
}

void ClearSlots(RegionRecord* record) {
  std::memset(record->Offset, 0, sizeof record->Offset);
  std::memset(record->Payload, 0, sizeof record->Payload);
  record->Top = 0;
  record->Found = 0;
}

// Slot of `block`; Top when it is not recorded. `hinted` carries the slot
// hint (the block itself, or where it has just been moved). Slots from Top on
// are empty (offset 0, which no recorded block has), so whole vectors can be
// compared.
std::size_t SlotOf(const RegionRecord* record, const BlockHeader* block, const BlockHeader* hinted) {
  const std::uint16_t offset = OffsetOf(record, block);
  const std::size_t hint = SlotHint(record, hinted);
  if (hint < record->Top && record->Offset[hint] == offset) return hint;
  if (record->Found < record->Top && record->Offset[record->Found] == offset) return record->Found;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(offset));
  for (std::size_t slot = 0; slot < record->Top; slot += 8) {
    const __m128i offsets = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record->Offset + slot));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(offsets, wanted));
    if (mask) return slot + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#else
  for (std::size_t slot = 0; slot < record->Top; ++slot) {
    if (record->Offset[slot] == offset) return slot;
  }
#endif
  return record->Top;
}

// Fills the slots from the list; false (and not valid) when it does not fit.
bool Rebuild(RegionRecord* record) {
  ClearSlots(record);
  record->Valid = false;
  if (!record->Recordable || record->ListLength > RecordSlots) return false;
  std::size_t slot = record->ListLength;
  for (BlockHeader* block = NextFreeOf(record->Region->FreeHead); block; block = NextFreeOf(block)) {
    if (slot == 0) return false;  // longer than counted
    --slot;
    record->Offset[slot] = OffsetOf(record, block);
    record->Payload[slot] = Granules(PayloadSize(block));
    NoteSlot(block, slot);
  }
  if (slot != 0) return false;  // shorter than counted
  record->Top = record->ListLength;
  SummarizeAll(record);
  record->Valid = true;
  return true;
}

// Squeezes the emptied slots out, keeping the order; false when too few
// slots would be left free to be worth it.
bool Compact(RegionRecord* record) {
  if (record->ListLength > RecordSlots - RecordSlots / 4) return false;
  std::size_t kept = 0;
  for (std::size_t slot = 0; slot < record->Top; ++slot) {
    if (!record->Payload[slot]) continue;
    record->Offset[kept] = record->Offset[slot];
    record->Payload[kept] = record->Payload[slot];
    ++kept;
  }
  for (std::size_t slot = kept; slot < record->Top; ++slot) record->Offset[slot] = record->Payload[slot] = 0;
  record->Top = static_cast<std::uint32_t>(kept);
  record->Found = 0;
  SummarizeAll(record);
  return true;
}

void SetSlotPayload(RegionRecord* record, std::size_t slot, std::uint16_t granules) {
  const std::uint16_t old = record->Payload[slot];
  record->Payload[slot] = granules;
  const std::size_t group = slot / RecordGroup;
  record->GroupSum[group] = record->GroupSum[group] - old + granules;
  if (granules >= record->GroupMax[group]) {
    record->GroupMax[group] = granules;
  } else if (old == record->GroupMax[group]) {
    record->StaleMax |= 1u << group;
  }
}

// Where an edit finds the block it changes: its slot, or Top after the
// record has given up.
std::size_t SlotForEdit(RegionRecord* record, const BlockHeader* block, const BlockHeader* hinted) {
  const std::size_t slot = SlotOf(record, block, hinted);
  if (slot == record->Top) {
    record->Valid = false;  // out of step with the list: walk it from now on
    ClearSlots(record);
  }
  return slot;
}

}  // namespace

void RecordStart(RegionRecord* record, OSLHeapRegion* region) {
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  record->Region = region;
  record->Recordable = region->RegionSize <= MaxRecordedRegion;
  std::uint32_t length = 0;
  for (BlockHeader* block = NextFreeOf(region->FreeHead); block; block = NextFreeOf(block)) ++length;
  record->ListLength = length;
  record->HeadPayload = static_cast<std::uint32_t>(PayloadSize(region->FreeHead));
  Rebuild(record);
}

bool RecordWalk(RegionRecord* record, std::size_t freeBytes, std::size_t size, WalkOutcome& outcome) {
  if (!record || !record->Recordable) return false;
  if (!record->Valid && (record->ListLength > RecordSlots / 2 || !Rebuild(record))) return false;

  const auto request = static_cast<std::ptrdiff_t>(size);
  std::ptrdiff_t budget = static_cast<std::ptrdiff_t>(freeBytes) - static_cast<std::ptrdiff_t>(SplitMargin);
  const std::size_t headPayload = record->HeadPayload;
  if (headPayload >= size + SplitMargin) {
    outcome = {HeadOf(record), 0, 0};
    return true;
  }
  std::size_t largest = headPayload;
  budget -= static_cast<std::ptrdiff_t>(headPayload);
  if (budget >= request) {
    // A later block fits with room for a header.
    const std::size_t fits = (size + BlockHeaderSize) / Granule;
    for (std::size_t group = (record->Top + RecordGroup - 1) / RecordGroup; group-- > 0;) {
      const auto sum = static_cast<std::ptrdiff_t>(std::size_t{record->GroupSum[group]} * Granule);
      if (record->GroupMax[group] < fits && budget - sum >= request) {
        budget -= sum;
        largest = std::max(largest, std::size_t{ExactGroupMax(record, group)} * Granule);
        continue;
      }
      // The group holds the fit or the end of the walk (or its maximum was
      // only a bound, and the walk goes on).
      const std::size_t low = group * RecordGroup;
      bool ended = false;
      for (std::size_t slot = std::min<std::size_t>(record->Top, low + RecordGroup); slot-- > low;) {
        const std::size_t granules = record->Payload[slot];
        if (!granules) continue;
        if (granules >= fits) {
          record->Found = static_cast<std::uint32_t>(slot);
          BlockHeader* block = BlockAt(record, slot);
          // Carving reads this header and rewrites the next one's link.
          __builtin_prefetch(block, 1);
          __builtin_prefetch(reinterpret_cast<unsigned char*>(block) + BlockHeaderSize + granules * Granule, 1);
          outcome = {block, 0, 0};
          return true;
        }
        largest = std::max(largest, granules * Granule);
        budget -= static_cast<std::ptrdiff_t>(granules * Granule);
        if (budget < request) {
          ended = true;
          break;
        }
      }
      if (ended) break;
      Summarize(record, group);  // its bound was stale: make it exact for the next walk
    }
  }
  outcome = {nullptr, budget > 0 ? static_cast<std::size_t>(budget) : 0, largest};
  return true;
}

void RecordInsertAfterHead(RegionRecord* record, BlockHeader* block) {
  if (!record) return;
  ++record->ListLength;
  if (!record->Valid) return;
  if (record->Top == RecordSlots && !Compact(record)) {
    record->Valid = false;
    ClearSlots(record);
    return;
  }
  const std::size_t slot = record->Top++;
  record->Offset[slot] = OffsetOf(record, block);
  SetSlotPayload(record, slot, Granules(PayloadSize(block)));
  NoteSlot(block, slot);
}

void RecordResize(RegionRecord* record, BlockHeader* block, std::size_t payload) {
  if (!record) return;
  if (IsHead(block)) {
    record->HeadPayload = static_cast<std::uint32_t>(payload);
    return;
  }
  if (!record->Valid) return;
  const std::size_t slot = SlotForEdit(record, block, block);
  if (slot == record->Top) return;
  SetSlotPayload(record, slot, Granules(payload));
  NoteSlot(block, slot);
}

void RecordRemove(RegionRecord* record, BlockHeader* block) {
  if (!record || IsHead(block)) return;
  --record->ListLength;
  if (!record->Valid) return;
  const std::size_t slot = SlotForEdit(record, block, block);
  if (slot == record->Top) return;
  record->Offset[slot] = 0;
  SetSlotPayload(record, slot, 0);
  while (record->Top > 0 && !record->Payload[record->Top - 1]) --record->Top;
}

void RecordMove(RegionRecord* record, BlockHeader* from, BlockHeader* to, std::size_t payload) {
  if (!record || !record->Valid) return;
  // `from` may already lie inside the moved block or its neighbour: only
  // `to` is read or written.
  const std::size_t slot = SlotForEdit(record, from, to);
  if (slot == record->Top) return;
  record->Offset[slot] = OffsetOf(record, to);
  SetSlotPayload(record, slot, Granules(payload));
  NoteSlot(to, slot);
}

bool RecordMatches(const RegionRecord* record) {
  static_assert(RecordGroups <= 32, "one stale bit per group");
  if (!record) return true;
  if (record->HeadPayload != PayloadSize(record->Region->FreeHead)) return false;
  std::uint32_t length = 0;
  std::size_t slot = record->Top;
  for (BlockHeader* block = NextFreeOf(record->Region->FreeHead); block; block = NextFreeOf(block)) {
    ++length;
    if (!record->Valid) continue;
    do {
      if (slot == 0) return false;
      --slot;
    } while (!record->Payload[slot]);
    if (BlockAt(record, slot) != block || std::size_t{record->Payload[slot]} * Granule != PayloadSize(block)) return false;
  }
  if (length != record->ListLength) return false;
  if (!record->Valid) return true;
  // Below the last block matched, and from Top on, every slot is empty.
  for (std::size_t i = 0; i < RecordSlots; ++i) {
    const bool empty = record->Payload[i] == 0;
    if (empty != (record->Offset[i] == 0)) return false;
    if (!empty && (i < slot || i >= record->Top)) return false;
  }
  for (std::size_t group = 0; group < RecordGroups; ++group) {
    std::uint32_t sum = 0;
    std::uint16_t largest = 0;
    for (std::size_t i = group * RecordGroup; i < (group + 1) * RecordGroup; ++i) {
      sum += record->Payload[i];
      largest = std::max(largest, record->Payload[i]);
    }
    const bool stale = (record->StaleMax & (1u << group)) != 0;
    if (sum != record->GroupSum[group] || largest > record->GroupMax[group]) return false;
    if (!stale && largest != record->GroupMax[group]) return false;
  }
  return true;
}

}  // namespace heap_internal

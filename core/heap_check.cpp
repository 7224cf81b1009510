// A full walk of a heap's structures, for tests and debugging: every block
// chain, free list and count is recomputed and compared.
#include <set>
#include <string>

#include "core/heap_internal.h"
#include "core/heap_region_index.h"
#include "core/heap_region_record.h"
#include "core/heap_tables.h"

namespace heap_internal {
namespace {

// The size field counts SizeUnit units, so a field of 6 gives a payload of 24 bytes.
std::size_t PayloadSize(const BlockHeader* block) { return std::size_t{block->SizeAndFlags & SizeMask} * SizeUnit; }
bool Has(const BlockHeader* block, std::uint32_t bit) { return (block->SizeAndFlags & bit) != 0; }
unsigned char* Bytes(const void* p) { return const_cast<unsigned char*>(static_cast<const unsigned char*>(p)); }

std::string Fault(int region, const char* what) { return "region " + std::to_string(region) + ": " + what; }

// Walks one region's blocks in address order from the block just past the region header, then its
// free list. It returns the first fault found, or an empty string.
std::string CheckRegion(OSLHeap heap, OSLHeapRegion* region, int number) {
  unsigned char* const start = Bytes(region);
  unsigned char* const end = start + region->RegionSize;
  auto* const first = reinterpret_cast<BlockHeader*>(start + RegionHeaderSize);
  // A null free-list head marks a large-block region. A normal region's list always starts at its
  // first block, which is kept as the head.
  const bool large = region->FreeHead == nullptr;
  if (!large && region->FreeHead != first) return Fault(number, "free-list head is not the first block");
  // The first block must be marked, first and free, and it may also be last only when it is the
  // region's only block.
  if ((first->SizeAndFlags & FlagBits) != FlagBits && (first->SizeAndFlags & FlagBits) != (FlagBits & ~LastBit))
    return Fault(number, "first block flags");
  if (first->Previous != reinterpret_cast<BlockHeader*>(region)) return Fault(number, "first block's previous");
  // A large-block region's block is found from the first block, so the
  // lookup by address knows only the normal regions.
  if (FindRegion(heap, first) != (large ? nullptr : region)) return Fault(number, "region lookup");

  // The free blocks seen on the walk, kept so that the free list can later be checked against
  // them.
  std::set<BlockHeader*> freeBlocks;
  std::size_t freeBytes = 0;
  BlockHeader* previous = nullptr;
  // Each next block starts past this header and its payload: on 32-bit, a block at offset 80 with
  // 24 bytes of payload is followed by one at 80 + 8 + 24 = 112.
  for (BlockHeader* block = first;; block = reinterpret_cast<BlockHeader*>(Bytes(block) + BlockHeaderSize +
                                                                            PayloadSize(block))) {
    if (Bytes(block) + BlockHeaderSize > end) return Fault(number, "block runs past the region");
    if (reinterpret_cast<std::uintptr_t>(Bytes(block) + BlockHeaderSize) % Granule != 0)
      return Fault(number, "misaligned payload");
    if (!Has(block, MarkerBit)) return Fault(number, "block without marker");
    if (block != first && Has(block, FirstBit)) return Fault(number, "first bit on a later block");
    if (previous && block->Previous != previous) return Fault(number, "broken previous link");
    if (PayloadSize(block) % Granule != 0) return Fault(number, "payload not a multiple of the granule");
    if (Has(block, FreeBit)) {
      // Freed blocks are merged with free neighbours, so two free blocks in a row mean a missed
      // merge.
      if (previous && Has(previous, FreeBit)) return Fault(number, "two adjacent free blocks");
      freeBlocks.insert(block);
      freeBytes += PayloadSize(block);
    }
    previous = block;
    if (Has(block, LastBit)) break;
  }
  // The last block must end exactly at the region's end, with no gap and no overrun.
  if (Bytes(previous) + BlockHeaderSize + PayloadSize(previous) != end)
    return Fault(number, "blocks do not fill the region");
  if (freeBytes != region->FreeBytes) return Fault(number, "free-byte count differs from the free blocks");

  // A large-block region holds just two blocks: the free first block and the caller's block, which
  // is last and links back to the first.
  if (large) {
    if (freeBlocks.size() != 1) return Fault(number, "large region with extra free blocks");
    if (!Has(previous, LastBit) || previous->Previous != first) return Fault(number, "large region with extra blocks");
    if (RecordOf(heap, region)) return Fault(number, "large region with a record");
    return {};
  }
  std::size_t listed = 0;
  BlockHeader* before = nullptr;
  // Each listed block must be one of the free blocks found on the walk. The count guard stops a
  // cyclic list once it visits more blocks than there are free ones.
  for (BlockHeader* block = first; block;) {
    auto* links = reinterpret_cast<FreeLinks*>(Bytes(block) + BlockHeaderSize);
    if (!freeBlocks.count(block)) return Fault(number, "free list holds a block that is not free");
    if (links->PreviousFree != before) return Fault(number, "broken free-list back link");
    if (++listed > freeBlocks.size()) return Fault(number, "free list loops");
    before = block;
    block = links->NextFree;
  }
  // No loop, only free blocks, and equal counts together mean every free block is on the list.
  if (listed != freeBlocks.size()) return Fault(number, "free block missing from the free list");
  // When the heap has tables, every normal region must have a record of its free list.
  if (heap->Tables && !RecordOf(heap, region)) return Fault(number, "normal region without a record");
  if (!RecordMatches(RecordOf(heap, region))) return Fault(number, "record of the free list differs from the list");
  return {};
}

}  // namespace

// Follows the region chain from the main region, checking back links and that normal regions all
// come before large-block ones. Each region is then checked in turn, followed by the tail pointer
// and the chain table.
std::string CheckHeapConsistency(OSLHeap heap) {
  int number = 0;
  bool seenLarge = false;
  OSLHeapRegion* tail = heap;
  for (OSLHeapRegion* region = heap; region; region = region->Next, ++number) {
    if (region != heap && region->Previous != tail) return Fault(number, "broken chain back link");
    if (region->FreeHead == nullptr) {
      seenLarge = true;
    } else if (seenLarge) {
      return Fault(number, "normal region after a large-block region");
    }
    if (std::string fault = CheckRegion(heap, region, number); !fault.empty()) return fault;
    tail = region;
  }
  // Last stays null while the main region is alone.
  if (heap->Last != (tail == heap ? nullptr : tail)) return "tail pointer is not the last region";
  if (!ChainMatches(heap)) return "chain table differs from the chain";
  return {};
}

// A null heap means the global heap; if there is none, zero usage is returned. Under the heap's
// lock, every region's blocks are walked and those not marked free are counted.
HeapUsage MeasureHeapUsage(OSLHeap heap) {
  HeapUsage usage;
  if (!heap) heap = oslGetGlobalHeap();
  if (!heap) return usage;
  oslHeapLock(heap);
  for (OSLHeapRegion* region = heap; region; region = region->Next) {
    for (auto* block = reinterpret_cast<BlockHeader*>(Bytes(region) + RegionHeaderSize);;
         block = reinterpret_cast<BlockHeader*>(Bytes(block) + BlockHeaderSize + PayloadSize(block))) {
      if (!Has(block, FreeBit)) {
        ++usage.Blocks;
        usage.Bytes += PayloadSize(block);
      }
      if (Has(block, LastBit)) break;
    }
  }
  oslHeapUnlock(heap);
  return usage;
}

}  // namespace heap_internal

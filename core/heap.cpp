// The runtime heap: a chain of regions, blocks with small headers, a free
// list per region searched first fit, neighbours merged on free.
#include "core/heap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/heap_countdown.h"
#include "core/heap_failures.h"
#include "core/heap_internal.h"
#include "core/heap_region_index.h"
#include "core/heap_region_record.h"
#include "core/heap_tables.h"
#include "platform/atomic.h"
#include "platform/debug_output.h"
#include "platform/fault_guard.h"
#include "platform/memory.h"
#include "platform/message_box.h"

using namespace heap_internal;

namespace {

OSLHeap GlobalHeap = nullptr;
std::uint32_t GlobalFlag = 0;
OSLHeapNoMemoryHook NoMemoryHook = nullptr;

constexpr std::uint32_t CallFlagMask = 0xFF;
constexpr int HookRetry = 0;
constexpr int HookRetryYes = 6;

const char OutOfMemoryCaption[] = "◆ OSL メモリアロケーション ◆";
const char OutOfMemoryText[] =
    "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\nメモリ確保を再実行しますか？";
const char LeakHeading[] = "OSL の解放されていないメモリブロックがあります\n";
constexpr int DumpBytesPerBlock = 16;

// --- Blocks ----------------------------------------------------------------

std::size_t PayloadSize(const BlockHeader* block) { return std::size_t{block->SizeAndFlags & SizeMask} * SizeUnit; }

void SetPayloadSize(BlockHeader* block, std::size_t size) {
  block->SizeAndFlags = (block->SizeAndFlags & FlagBits) | static_cast<std::uint32_t>(size / SizeUnit);
}

bool Has(const BlockHeader* block, std::uint32_t bit) { return (block->SizeAndFlags & bit) != 0; }

unsigned char* PayloadOf(BlockHeader* block) { return reinterpret_cast<unsigned char*>(block) + BlockHeaderSize; }

BlockHeader* HeaderOf(const void* payload) {
  return reinterpret_cast<BlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(payload)) -
                                        BlockHeaderSize);
}

BlockHeader* NextBlock(BlockHeader* block) {
  return reinterpret_cast<BlockHeader*>(PayloadOf(block) + PayloadSize(block));
}

FreeLinks* LinksOf(BlockHeader* block) { return reinterpret_cast<FreeLinks*>(PayloadOf(block)); }

BlockHeader* FirstBlockOf(OSLHeapRegion* region) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<unsigned char*>(region) + RegionHeaderSize);
}

bool IsLiveBlock(const void* payload) {
  if (!payload || reinterpret_cast<std::uintptr_t>(payload) % Granule != 0) return false;
  return (HeaderOf(payload)->SizeAndFlags & (MarkerBit | FirstBit | FreeBit)) == MarkerBit;
}

// A request in payload bytes: a multiple of Granule, 0 counting as one
// granule. False when it cannot be represented.
bool RoundRequest(std::size_t size, std::size_t& rounded) {
  if (size > MaxPayload) {
    NoteHeapFailure();
    return false;
  }
  rounded = size == 0 ? Granule : AlignUp(size, Granule);
  return true;
}

// `block` has just taken over the blocks up to `absorbed`'s end: it inherits
// the last-block mark, or becomes the following block's predecessor.
void TakeOverSuccessor(BlockHeader* block, const BlockHeader* absorbed) {
  if (Has(absorbed, LastBit)) {
    block->SizeAndFlags |= LastBit;
  } else {
    NextBlock(block)->Previous = block;
  }
}

// --- Free lists --------------------------------------------------------------

void InsertAfterHead(OSLHeapRegion* region, BlockHeader* block) {
  FreeLinks* head = LinksOf(region->FreeHead);
  FreeLinks* links = LinksOf(block);
  links->PreviousFree = region->FreeHead;
  links->NextFree = head->NextFree;
  if (head->NextFree) LinksOf(head->NextFree)->PreviousFree = block;
  head->NextFree = block;
}

void UnlinkFree(BlockHeader* block) {
  FreeLinks* links = LinksOf(block);
  if (links->PreviousFree) LinksOf(links->PreviousFree)->NextFree = links->NextFree;
  if (links->NextFree) LinksOf(links->NextFree)->PreviousFree = links->PreviousFree;
}

// Moves free block `from` (not a region's first block) to `to` with a new
// payload size, keeping its flags, its list position and its neighbours'
// links. The old and new places may overlap.
BlockHeader* RelocateFreeBlock(BlockHeader* from, unsigned char* to, std::size_t payload) {
  const BlockHeader header = *from;
  const FreeLinks links = *LinksOf(from);
  auto* moved = reinterpret_cast<BlockHeader*>(to);
  *moved = header;
  SetPayloadSize(moved, payload);
  *LinksOf(moved) = links;
  if (links.PreviousFree) LinksOf(links.PreviousFree)->NextFree = moved;
  if (links.NextFree) LinksOf(links.NextFree)->PreviousFree = moved;
  if (!Has(moved, LastBit)) NextBlock(moved)->Previous = moved;
  return moved;
}

// --- Region chain ------------------------------------------------------------

bool IsLargeRegion(const OSLHeapRegion* region) { return region->FreeHead == nullptr; }

bool IsEmptyRegion(OSLHeapRegion* region) { return Has(FirstBlockOf(region), LastBit); }

void UnlinkRegion(OSLHeap heap, OSLHeapRegion* region) {
  region->Previous->Next = region->Next;
  if (region->Next) {
    region->Next->Previous = region->Previous;
  } else {
    heap->Last = region->Previous == heap ? nullptr : region->Previous;
  }
  region->Next = nullptr;
  region->Previous = nullptr;
}

void InsertAfterMain(OSLHeap heap, OSLHeapRegion* region) {
  region->Previous = heap;
  region->Next = heap->Next;
  if (heap->Next) {
    heap->Next->Previous = region;
  } else {
    heap->Last = region;
  }
  heap->Next = region;
}

void AppendRegion(OSLHeap heap, OSLHeapRegion* region) {
  OSLHeapRegion* tail = heap->Last ? heap->Last : heap;
  tail->Next = region;
  region->Previous = tail;
  region->Next = nullptr;
  heap->Last = region;
}

// Swaps `region` with its predecessor, which is not the main region.
void MoveForward(OSLHeap heap, OSLHeapRegion* region) {
  OSLHeapRegion* before = region->Previous;
  OSLHeapRegion* outer = before->Previous;
  OSLHeapRegion* after = region->Next;
  outer->Next = region;
  region->Previous = outer;
  region->Next = before;
  before->Previous = region;
  before->Next = after;
  if (after) {
    after->Previous = before;
  } else {
    heap->Last = before;
  }
}

// --- Region memory -----------------------------------------------------------

bool AskToRetry(int attempt, std::uint32_t flags) {
  if (NoMemoryHook) {
    int answer = NoMemoryHook(attempt);
    return answer == HookRetry || answer == HookRetryYes;
  }
  if ((flags | GlobalFlag) & oslHeapNoDialog) return false;
  platform::MessageBoxRequest request{OutOfMemoryCaption, OutOfMemoryText, platform::MessageButtons::YesNo,
                                      platform::MessageIcon::None, false};
  int answer = platform::ShowMessageBox(request);
  return answer == platform::AnswerYes || answer == platform::AnswerFailed;
}

OSLHeapRegion* InitializeRegion(void* memory, std::size_t size, std::size_t grow, std::uint32_t flags,
                                OSLHeap parent, void* parentBlock) {
  auto* region = static_cast<OSLHeapRegion*>(memory);
  region->Next = nullptr;
  region->Previous = nullptr;
  region->GrowSize = static_cast<std::uint32_t>(grow);
  region->Last = nullptr;
  region->Flags = flags;
  region->RegionSize = static_cast<std::uint32_t>(size);
  region->ReferenceCount = 1;
  region->Parent = parent;
  region->ParentBlock = parentBlock;
  region->Tables = nullptr;
  if (parent) platform::AtomicIncrement(&parent->ReferenceCount);
  if (!(flags & oslHeapNoLock)) region->Lock.Initialize();

  const std::size_t payload = size - FirstPayloadOffset;
  region->FreeBytes = static_cast<std::uint32_t>(payload);
  region->LargestFree = static_cast<std::uint32_t>(payload);
  BlockHeader* first = FirstBlockOf(region);
  first->SizeAndFlags = FlagBits | static_cast<std::uint32_t>(payload / SizeUnit);
  first->Previous = reinterpret_cast<BlockHeader*>(region);
  *LinksOf(first) = FreeLinks{nullptr, nullptr};
  region->FreeHead = first;
  return region;
}

// Memory for a region from the system, or a region of the same size that
// `keeper` released earlier and kept. A kept region is refused whenever a
// commit would be, so that the out-of-memory path behaves the same.
void* ObtainMemory(OSLHeap keeper, std::size_t size) {
  if (keeper && HasKeptRegion(keeper, size)) {
    if (platform::RegionCommitRefused()) return nullptr;
    return TakeKeptRegion(keeper, size);
  }
  return platform::CommitRegion(size);
}

// Obtains a region of `size` bytes (a page multiple no larger than
// MaxRegionSize), asking the hook or the user while it cannot be had.
// `keeper` is the heap whose kept regions may serve, or null.
OSLHeapRegion* CreateRegion(std::size_t size, std::size_t grow, std::uint32_t flags, OSLHeap parent, OSLHeap keeper) {
  for (int attempt = 0;; ++attempt) {
    if (parent) {
      if (void* block = oslHeapAllocate(parent, size + RegionAlign, oslHeapZeroFill)) {
        auto* memory = reinterpret_cast<void*>(AlignUp(reinterpret_cast<std::uintptr_t>(block), RegionAlign));
        return InitializeRegion(memory, size, grow, flags, parent, block);
      }
    } else if (void* memory = ObtainMemory(keeper, size)) {
      return InitializeRegion(memory, size, grow, flags, nullptr, nullptr);
    }
    if (!AskToRetry(attempt, flags)) {
      NoteHeapFailure();
      return nullptr;
    }
  }
}

// Gives a region's memory back to where it came from; memory from the
// system may stay with `keeper` (null: none) for its next region.
void ReleaseRegionMemory(OSLHeap keeper, OSLHeapRegion* region) {
  if (OSLHeap parent = region->Parent) {
    void* block = region->ParentBlock;
    oslHeapFree(parent, block, 0);
    oslHeapDestroy(parent);
    return;
  }
  const std::size_t size = region->RegionSize;
  if (keeper && KeepRegion(keeper, region, size)) return;
  platform::ReleaseRegion(region, size);
}

void DropRegion(OSLHeap heap, OSLHeapRegion* region) {
  ChainRemove(heap, region);
  UnlinkRegion(heap, region);
  IndexRegionRemoved(heap, region);
  ReleaseRegionMemory(heap, region);
}

// --- Locking -----------------------------------------------------------------

std::uint32_t CombinedFlags(OSLHeap heap, std::uint32_t callFlags) {
  return (heap->Flags | GlobalFlag | callFlags) & CallFlagMask;
}

class HeapLock {
public:
  HeapLock(OSLHeap heap, std::uint32_t flags) : Heap(!(flags & oslHeapNoLock) ? heap : nullptr) {
    if (Heap) Heap->Lock.Enter();
  }
  ~HeapLock() {
    if (Heap) Heap->Lock.Leave();
  }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;

private:
  OSLHeap Heap;
};

// --- Allocation --------------------------------------------------------------

// Takes `size` bytes from free block `block` of `region`: the upper part of
// a split, or the whole block when the rest would be too small. The region's
// first block is always split, so that it stays as the free-list head.
// (This and the search and free paths below are forced inline: each is
// called once or twice, and the calls cost more than the rest of a small
// allocation.)
[[gnu::always_inline]] inline
BlockHeader* Carve(OSLHeap heap, OSLHeapRegion* region, RegionRecord* record, BlockHeader* block, std::size_t size) {
  const std::size_t payload = PayloadSize(block);
  if (Has(block, FirstBit) || payload >= size + SplitMargin) {
    const std::size_t kept = payload - size - BlockHeaderSize;
    SetPayloadSize(block, kept);
    RecordResize(record, block, kept);
    auto* carved = reinterpret_cast<BlockHeader*>(PayloadOf(block) + kept);
    carved->SizeAndFlags = MarkerBit | static_cast<std::uint32_t>(size / SizeUnit);
    carved->Previous = block;
    if (Has(block, LastBit)) {
      block->SizeAndFlags &= ~LastBit;
      carved->SizeAndFlags |= LastBit;
    } else {
      NextBlock(carved)->Previous = carved;
    }
    region->FreeBytes -= static_cast<std::uint32_t>(size + BlockHeaderSize);
    ChainNoteChange(heap, region, record);
    return carved;
  }
  UnlinkFree(block);
  RecordRemove(record, block);
  block->SizeAndFlags &= ~FreeBit;
  region->FreeBytes -= static_cast<std::uint32_t>(payload);
  ChainNoteChange(heap, region, record);
  return block;
}

// First fit in one region's free list, walked. The walk stops once the
// blocks not yet seen cannot hold the request.
WalkOutcome WalkFreeList(const OSLHeapRegion* region, std::size_t size) {
  BlockHeader* head = region->FreeHead;
  std::ptrdiff_t budget = static_cast<std::ptrdiff_t>(region->FreeBytes) - static_cast<std::ptrdiff_t>(SplitMargin);
  std::size_t largest = 0;
  for (BlockHeader* block = head; block; block = LinksOf(block)->NextFree) {
    const std::size_t payload = PayloadSize(block);
    if (payload >= size + (block == head ? SplitMargin : BlockHeaderSize)) return {block, 0, 0};
    largest = std::max(largest, payload);
    budget -= static_cast<std::ptrdiff_t>(payload);
    if (budget < static_cast<std::ptrdiff_t>(size)) break;
  }
  return {nullptr, budget > 0 ? static_cast<std::size_t>(budget) : 0, largest};
}

// First fit in one region, whose free bytes and bound are given (from the
// chain table, when there is one). The region's record, when it has one,
// answers without walking the list or reading the region's header. A failed
// walk lowers the region's bound to what the walk saw.
[[gnu::always_inline]] inline
BlockHeader* FindFit(OSLHeap heap, OSLHeapRegion* region, RegionRecord* record, std::size_t freeBytes,
                     std::uint32_t bound, std::size_t size) {
  WalkOutcome outcome;
  if (!RecordWalk(record, freeBytes, size, outcome)) outcome = WalkFreeList(region, size);
  if (outcome.Fit) return outcome.Fit;
  const auto seen = static_cast<std::uint32_t>(std::max(outcome.Remaining, outcome.Largest));
  if (seen < bound) {
    region->LargestFree = seen;
    if (record) heap->Tables->Bound[record->ChainPosition] = seen;
  }
  return nullptr;
}

// Searches the normal regions from `start` on (large-block regions, which
// have no free list, sit at the tail). With the heap's tables the regions
// are visited in the same order from the chain table, which also skips the
// walks that are known to fail without changing anything.
[[gnu::always_inline]] inline
BlockHeader* SearchFrom(OSLHeap heap, OSLHeapRegion* start, std::size_t size) {
  if (HeapTables* tables = heap->Tables) {
    const std::uint64_t failure = FailureClass(size);
    for (std::size_t at = NextCandidate(tables, RecordOf(heap, start)->ChainPosition, size, failure);
         at < tables->Count; at = NextCandidate(tables, at + 1, size, failure)) {
      RegionRecord* record = tables->Records[at];
      OSLHeapRegion* region = record->Region;
      if (BlockHeader* block = FindFit(heap, region, record, tables->FreeBytes[at], tables->Bound[at], size)) {
        return Carve(heap, region, record, block, size);
      }
      tables->Failed[at] |= failure;
    }
    return nullptr;
  }
  for (OSLHeapRegion* region = start; region && region->FreeHead; region = region->Next) {
    if (region->LargestFree < size) continue;
    if (BlockHeader* block = FindFit(heap, region, nullptr, region->FreeBytes, region->LargestFree, size)) {
      return Carve(heap, region, nullptr, block, size);
    }
  }
  return nullptr;
}

BlockHeader* AllocateLarge(OSLHeap heap, std::size_t size, std::uint32_t flags) {
  const std::size_t regionSize = AlignDown(size + LargeRegionRounding, PageSize);
  if (regionSize > MaxRegionSize) {
    NoteHeapFailure();
    return nullptr;
  }
  OSLHeapRegion* region =
      CreateRegion(regionSize, heap->GrowSize, (flags & oslHeapNoDialog) | oslHeapNoLock, nullptr, heap);
  if (!region) return nullptr;
  region->FreeHead = nullptr;
  AppendRegion(heap, region);
  IndexRegionAdded(heap, region);
  BlockHeader* first = FirstBlockOf(region);
  return Carve(heap, region, nullptr, first, AlignDown(PayloadSize(first) - LargeCarveSlack, LargeBlockAlign));
}

BlockHeader* AllocateNormal(OSLHeap heap, std::size_t size, std::uint32_t flags) {
  if (BlockHeader* block = SearchFrom(heap, heap, size)) return block;
  std::size_t wanted = size + NewRegionSlack;
  if (!heap->Parent) wanted = std::max<std::size_t>(wanted, heap->GrowSize);
  const std::size_t regionSize = AlignUp(wanted, PageSize);
  if (regionSize > MaxRegionSize) {
    NoteHeapFailure();
    return nullptr;
  }
  OSLHeapRegion* region =
      CreateRegion(regionSize, heap->GrowSize, (flags & oslHeapNoDialog) | oslHeapNoLock, heap->Parent, heap);
  if (!region) return nullptr;
  InsertAfterMain(heap, region);
  ChainAddFront(heap, region);
  IndexRegionAdded(heap, region);
  return SearchFrom(heap, region, size);
}

void* AllocateLocked(OSLHeap heap, std::size_t request, std::uint32_t flags) {
  std::size_t size;
  if (!RoundRequest(request, size)) return nullptr;
  const bool large = !heap->Parent && size >= heap->GrowSize / LargeRequestDivisor;
  BlockHeader* block = large ? AllocateLarge(heap, size, flags) : AllocateNormal(heap, size, flags);
  if (!block) return nullptr;
  if (flags & oslHeapZeroFill) std::memset(PayloadOf(block), 0, PayloadSize(block));
  return PayloadOf(block);
}

// --- Freeing -----------------------------------------------------------------

OSLHeapRegion* RegionOf(OSLHeap heap, BlockHeader* block) {
  BlockHeader* previous = block->Previous;
  if (Has(previous, FirstBit)) return reinterpret_cast<OSLHeapRegion*>(previous->Previous);
  return FindRegion(heap, block);
}

// Marks `block` free and merges it with free neighbours; returns the
// resulting free block.
BlockHeader* MergeFree(OSLHeapRegion* region, BlockHeader* block, RegionRecord* record) {
  const std::size_t payload = PayloadSize(block);
  BlockHeader* merged = block->Previous;
  if (Has(merged, FreeBit)) {
    SetPayloadSize(merged, PayloadSize(merged) + payload + BlockHeaderSize);
    RecordResize(record, merged, PayloadSize(merged));
    region->FreeBytes += static_cast<std::uint32_t>(payload + BlockHeaderSize);
    TakeOverSuccessor(merged, block);
  } else {
    merged = block;
    merged->SizeAndFlags |= FreeBit;
    InsertAfterHead(region, merged);
    RecordInsertAfterHead(record, merged);
    region->FreeBytes += static_cast<std::uint32_t>(payload);
  }
  if (!Has(merged, LastBit)) {
    BlockHeader* next = NextBlock(merged);
    if (Has(next, FreeBit)) {
      UnlinkFree(next);
      RecordRemove(record, next);
      SetPayloadSize(merged, PayloadSize(merged) + PayloadSize(next) + BlockHeaderSize);
      RecordResize(record, merged, PayloadSize(merged));
      region->FreeBytes += static_cast<std::uint32_t>(BlockHeaderSize);
      TakeOverSuccessor(merged, next);
    }
  }
  return merged;
}

// An extra region became empty: a large-block region goes back at once; a
// normal one is kept at the front as the one cached empty region.
void RetireEmptyRegion(OSLHeap heap, OSLHeapRegion* region) {
  if (IsLargeRegion(region)) {
    DropRegion(heap, region);
    return;
  }
  OSLHeapRegion* front = heap->Next;
  if (front == region) return;
  UnlinkRegion(heap, region);
  InsertAfterMain(heap, region);
  ChainMoveToFront(heap, region);
  if (!IsLargeRegion(front) && IsEmptyRegion(front)) DropRegion(heap, front);
}

// Whether `region` (neither the main region nor empty) has more free bytes
// than its predecessor, which is not the main region either.
bool HasMoreFreeThanPredecessor(OSLHeap heap, const OSLHeapRegion* region, const RegionRecord* record) {
  if (record) {
    const std::size_t at = record->ChainPosition;
    return at > 1 && heap->Tables->FreeBytes[at - 1] < region->FreeBytes;
  }
  const OSLHeapRegion* before = region->Previous;
  return before != heap && before->FreeBytes < region->FreeBytes;
}

[[gnu::always_inline]] inline
void FreeLocked(OSLHeap heap, BlockHeader* block) {
  OSLHeapRegion* region = RegionOf(heap, block);
  if (!region) return;
  RegionRecord* record = RecordOf(heap, region);
  BlockHeader* merged = MergeFree(region, block, record);
  region->LargestFree = std::max<std::uint32_t>(region->LargestFree, static_cast<std::uint32_t>(PayloadSize(merged)));
  ChainNoteChange(heap, region, record);
  if (region == heap) return;
  if (Has(merged, FirstBit) && Has(merged, LastBit)) {
    RetireEmptyRegion(heap, region);
    return;
  }
  if (HasMoreFreeThanPredecessor(heap, region, record)) {
    MoveForward(heap, region);
    ChainSwapForward(heap, region);
  }
}

// --- Reallocation ------------------------------------------------------------

void* MoveBlock(OSLHeap heap, BlockHeader* block, std::size_t request, std::size_t copied, std::uint32_t flags) {
  void* moved = AllocateLocked(heap, request, flags);
  if (!moved) return nullptr;
  std::memcpy(moved, PayloadOf(block), copied);
  FreeLocked(heap, block);
  return moved;
}

// Grows `block` to `size` by taking bytes of the following free block: part
// of it when that leaves it more than half, else all of it.
bool GrowInPlace(OSLHeap heap, OSLHeapRegion* region, BlockHeader* block, std::size_t size) {
  if (Has(block, LastBit)) return false;
  BlockHeader* next = NextBlock(block);
  if (!Has(next, FreeBit)) return false;
  const std::size_t payload = PayloadSize(block);
  const std::size_t following = PayloadSize(next);
  if (payload + following + BlockHeaderSize < size) return false;
  const std::size_t added = size - payload;
  RegionRecord* record = RecordOf(heap, region);
  if (added < following / 2) {
    BlockHeader* moved = RelocateFreeBlock(next, reinterpret_cast<unsigned char*>(next) + added, following - added);
    RecordMove(record, next, moved, following - added);
    SetPayloadSize(block, size);
    region->FreeBytes -= static_cast<std::uint32_t>(added);
  } else {
    UnlinkFree(next);
    RecordRemove(record, next);
    SetPayloadSize(block, payload + following + BlockHeaderSize);
    TakeOverSuccessor(block, next);
    region->FreeBytes -= static_cast<std::uint32_t>(following);
  }
  ChainNoteChange(heap, region);
  return true;
}

// Hands the tail of `block` beyond `size` to the following free block.
void ShrinkInPlace(OSLHeap heap, OSLHeapRegion* region, BlockHeader* block, std::size_t size) {
  if (Has(block, LastBit)) return;
  BlockHeader* next = NextBlock(block);
  if (!Has(next, FreeBit)) return;
  const std::size_t released = PayloadSize(block) - size;
  const std::size_t grown = PayloadSize(next) + released;
  BlockHeader* moved = RelocateFreeBlock(next, reinterpret_cast<unsigned char*>(next) - released, grown);
  RecordMove(RecordOf(heap, region), next, moved, grown);
  SetPayloadSize(block, size);
  region->FreeBytes += static_cast<std::uint32_t>(released);
  ChainNoteChange(heap, region);
}

void* ReallocateLocked(OSLHeap heap, BlockHeader* block, std::size_t request, std::uint32_t flags) {
  std::size_t size;
  if (!RoundRequest(request, size)) return nullptr;
  OSLHeapRegion* region = RegionOf(heap, block);
  if (!region) return nullptr;
  const std::size_t payload = PayloadSize(block);
  unsigned char* data = PayloadOf(block);
  if (size == payload) return data;

  if (size > payload) {
    if (!GrowInPlace(heap, region, block, size)) return MoveBlock(heap, block, request, payload, flags);
    if (flags & oslHeapZeroFill) std::memset(data + payload, 0, PayloadSize(block) - payload);
    return data;
  }

  if (Has(block, LastBit)) {
    // A small block should not pin a large or fresh region; if it cannot
    // move it stays where it is.
    if (size <= ShrinkMoveLimit || size <= heap->GrowSize / ShrinkMoveGrowDivisor) {
      if (void* moved = MoveBlock(heap, block, request, request, flags)) return moved;
    }
  } else {
    ShrinkInPlace(heap, region, block, size);
  }
  if (flags & oslHeapZeroFill) std::memset(data + request, 0, PayloadSize(block) - request);
  return data;
}

// --- Reports -----------------------------------------------------------------

struct DumpState {
  OSLHeap Heap;
  int Limit;
  int Reported;
};

void ReportBlock(BlockHeader* block) {
  char line[64 + DumpBytesPerBlock * 3];
  unsigned char* payload = PayloadOf(block);
  int length = std::snprintf(line, sizeof line, "block %08" PRIXPTR "H (%d bytes) :",
                             reinterpret_cast<std::uintptr_t>(payload), static_cast<int>(PayloadSize(block)));
  unsigned char bytes[DumpBytesPerBlock] = {};
  platform::ReadMemoryGuarded(bytes, payload, sizeof bytes);
  for (unsigned char byte : bytes) {
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), " %02X", byte);
  }
  std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "\n");
  platform::DebugOutput(line);
}

void DumpBlocks(void* context) {
  auto& state = *static_cast<DumpState*>(context);
  for (OSLHeapRegion* region = state.Heap; region; region = region->Next) {
    for (BlockHeader* block = FirstBlockOf(region);; block = NextBlock(block)) {
      if (!Has(block, FreeBit)) {
        if (state.Reported >= state.Limit) return;
        if (state.Reported == 0) platform::DebugOutput(LeakHeading);
        ReportBlock(block);
        ++state.Reported;
      }
      if (Has(block, LastBit)) break;
    }
  }
}

struct VerifyState {
  OSLHeap Heap;
  bool Broken;
};

void VerifyChain(void* context) {
  auto& state = *static_cast<VerifyState*>(context);
  OSLHeapRegion* region = state.Heap;
  for (OSLHeapRegion* next = region->Next; next; next = region->Next) {
    if (next == state.Heap || next->Previous != region) {
      state.Broken = true;
      return;
    }
    region = next;
  }
  state.Broken = region != state.Heap && region != state.Heap->Last;
}

}  // namespace

// --- Exported functions --------------------------------------------------------

OSLHeap oslHeapCreate(std::size_t initialSize, std::size_t growSize, std::uint32_t flags, OSLHeap parent) {
  if (initialSize > MaxRegionSize || growSize > MaxRegionSize) return nullptr;
  const std::size_t size = initialSize ? AlignUp(initialSize, PageSize) : DefaultRegionSize;
  const std::size_t grow = growSize ? growSize : DefaultRegionSize;
  OSLHeap heap = CreateRegion(size, grow, flags & CallFlagMask, parent, nullptr);
  if (heap) TablesCreate(heap);
  return heap;
}

void oslHeapDestroy(OSLHeap heap) {
  if (!heap) return;
  if (platform::AtomicDecrement(&heap->ReferenceCount) != 0) return;
  if (!(heap->Flags & oslHeapNoLock)) heap->Lock.Destroy();
  TablesDestroy(heap);
  for (OSLHeapRegion* region = heap->Next; region;) {
    OSLHeapRegion* next = region->Next;
    ReleaseRegionMemory(nullptr, region);
    region = next;
  }
  if (heap == GlobalHeap) GlobalHeap = nullptr;
  ReleaseRegionMemory(nullptr, heap);
}

void* oslHeapAllocate(OSLHeap heap, std::size_t size, std::uint32_t flags) {
  if (heap_countdown::Refuses()) [[unlikely]] return nullptr;
  if (!heap && !(heap = oslGetGlobalHeap())) return nullptr;
  const std::uint32_t combined = CombinedFlags(heap, flags);
  HeapLock lock(heap, combined);
  return AllocateLocked(heap, size, combined);
}

int oslHeapFree(OSLHeap heap, void* pointer, std::uint32_t flags) {
  if (!IsLiveBlock(pointer)) return 0;
  // Both neighbours' headers are read for the merge: fetch them together.
  BlockHeader* block = HeaderOf(pointer);
  __builtin_prefetch(block->Previous);
  __builtin_prefetch(NextBlock(block));
  if (!heap && !(heap = GlobalHeap)) return 0;
  const std::uint32_t combined = CombinedFlags(heap, flags);
  HeapLock lock(heap, combined);
  FreeLocked(heap, block);
  return 0;
}

void* oslHeapReallocate(OSLHeap heap, void* pointer, std::size_t size, std::uint32_t flags) {
  if (!pointer) return oslHeapAllocate(heap, size, flags);
  if (!IsLiveBlock(pointer)) return nullptr;
  // Only growing can fail; the countdown counts nothing else.
  if (heap_countdown::Armed.load(std::memory_order_relaxed)) [[unlikely]] {
    if (size > PayloadSize(HeaderOf(pointer)) && heap_countdown::RefuseRequest()) return nullptr;
  }
  if (!heap && !(heap = GlobalHeap)) return nullptr;
  const std::uint32_t combined = CombinedFlags(heap, flags);
  HeapLock lock(heap, combined);
  return ReallocateLocked(heap, HeaderOf(pointer), size, combined);
}

std::ptrdiff_t oslHeapGetLength(OSLHeap, const void* pointer) {
  if (!IsLiveBlock(pointer)) return -1;
  return static_cast<std::ptrdiff_t>(PayloadSize(HeaderOf(pointer)));
}

void oslHeapLock(OSLHeap heap) {
  if (!heap && !(heap = oslGetGlobalHeap())) return;
  if (!(CombinedFlags(heap, 0) & oslHeapNoLock)) heap->Lock.Enter();
}

void oslHeapUnlock(OSLHeap heap) {
  if (!heap && !(heap = GlobalHeap)) return;
  if (!(CombinedFlags(heap, 0) & oslHeapNoLock)) heap->Lock.Leave();
}

std::uint32_t oslHeapGetGlobalFlag() { return GlobalFlag; }

std::uint32_t oslHeapSetGlobalFlag(std::uint32_t flag) {
  GlobalFlag = flag;
  return flag;
}

OSLHeapNoMemoryHook oslHeapHookNoMemory(OSLHeapNoMemoryHook hook) {
  NoMemoryHook = hook;
  return hook;
}

void oslHeapDump(OSLHeap heap, int maxBlocks) {
  if (!heap && !(heap = GlobalHeap)) return;
  HeapLock lock(heap, CombinedFlags(heap, 0));
  DumpState state{heap, maxBlocks, 0};
  platform::GuardedCall(DumpBlocks, &state);
}

int oslVerifyHeapChain(OSLHeap heap) {
  if (!heap && !(heap = GlobalHeap)) return 0;
  VerifyState state{heap, false};
  if (platform::GuardedCall(VerifyChain, &state) && !state.Broken) return 0;
  platform::DebugBreakIfAttached();
  return 1;
}

OSLHeap oslGetGlobalHeap() {
  if (!GlobalHeap) GlobalHeap = oslHeapCreate(0, 0, 0, nullptr);
  return GlobalHeap;
}

void oslFreeGlobalHeap() {
  if (!GlobalHeap) return;
  oslHeapDump(GlobalHeap, 100);
  oslHeapDestroy(GlobalHeap);
  GlobalHeap = nullptr;
}

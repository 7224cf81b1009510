/*
 * Holds per-heap side tables beside the region chain: a chain table of four parallel arrays
 * indexed by chain position, a pool of region records carved from committed chunks, and a small
 * cache of released region memory reused by exact size. TablesCreate puts the heap's own region,
 * with the embedded MainRecord, at position 0. ChainAddFront and ChainMoveToFront place regions at
 * position 1, behind it. Every write through PutEntry or MoveEntries keeps each record's
 * ChainPosition equal to its index. When the chain or the record pool cannot grow, ChainAddFront
 * tears every table down and the heap runs without them.
 */
#include "core/heap_tables.h"

#include <cstring>
#include <new>

#include "core/heap_region_index.h"
#include "platform/memory.h"

namespace heap_internal {

// A block of records for the extra regions, committed as one.
struct RecordChunk {
  RecordChunk* Next;
  std::size_t Bytes;
};

namespace {

// Read only by TablesCreate, so changing it affects only heaps created afterwards.
bool Enabled = true;

// Bytes one chain position costs across the four arrays: with 64-bit pointers, 8 + 8 + 4 + 4 = 24.
constexpr std::size_t ChainEntryBytes = sizeof(std::uint64_t) + sizeof(RegionRecord*) + 2 * sizeof(std::uint32_t);
constexpr std::size_t InitialChainCapacity = PageSize / ChainEntryBytes;
constexpr std::size_t RecordChunkBytes = 64 * 1024;
constexpr std::size_t RecordsPerChunk = (RecordChunkBytes - sizeof(RecordChunk)) / sizeof(RegionRecord);
static_assert(RecordsPerChunk >= 8);

// One chain entry, for moving entries between places.
struct Entry {
  std::uint64_t Failed;
  RegionRecord* Record;
  std::uint32_t Bound;
  std::uint32_t FreeBytes;
};

std::size_t ChainBytesFor(std::size_t capacity) { return AlignUp(capacity * ChainEntryBytes, PageSize); }

// Points the table's arrays into `memory`, a block of ChainBytesFor(capacity).
void LayOut(HeapTables* tables, void* memory, std::size_t capacity) {
  // The 64-bit and pointer arrays come first, so in page-aligned memory the 32-bit arrays after
  // them stay aligned. The offsets depend on capacity, so growing lays out a fresh block.
  auto* bytes = static_cast<unsigned char*>(memory);
  tables->Failed = reinterpret_cast<std::uint64_t*>(bytes);
  bytes += capacity * sizeof(std::uint64_t);
  tables->Records = reinterpret_cast<RegionRecord**>(bytes);
  bytes += capacity * sizeof(RegionRecord*);
  tables->Bound = reinterpret_cast<std::uint32_t*>(bytes);
  bytes += capacity * sizeof(std::uint32_t);
  tables->FreeBytes = reinterpret_cast<std::uint32_t*>(bytes);
  tables->ChainMemory = memory;
  tables->ChainBytes = ChainBytesFor(capacity);
  tables->Capacity = capacity;
}

Entry EntryAt(const HeapTables* tables, std::size_t at) {
  return {tables->Failed[at], tables->Records[at], tables->Bound[at], tables->FreeBytes[at]};
}

void PutEntry(HeapTables* tables, std::size_t at, const Entry& entry) {
  tables->Failed[at] = entry.Failed;
  tables->Records[at] = entry.Record;
  tables->Bound[at] = entry.Bound;
  tables->FreeBytes[at] = entry.FreeBytes;
  // Every entry write also updates the record's back-pointer, which the move, swap and remove
  // calls read to find the region's position.
  entry.Record->ChainPosition = static_cast<std::uint32_t>(at);
}

Entry FreshEntry(RegionRecord* record) {
  const OSLHeapRegion* region = record->Region;
  // A fresh entry has no failures and caches the region's current largest free block and free
  // bytes.
  return {0, record, region->LargestFree, region->FreeBytes};
}

// Moves entries [from, from + count) to start at `to`.
void MoveEntries(HeapTables* tables, std::size_t to, std::size_t from, std::size_t count) {
  std::memmove(tables->Failed + to, tables->Failed + from, count * sizeof(std::uint64_t));
  std::memmove(tables->Records + to, tables->Records + from, count * sizeof(RegionRecord*));
  std::memmove(tables->Bound + to, tables->Bound + from, count * sizeof(std::uint32_t));
  std::memmove(tables->FreeBytes + to, tables->FreeBytes + from, count * sizeof(std::uint32_t));
  for (std::size_t at = to; at < to + count; ++at) tables->Records[at]->ChainPosition = static_cast<std::uint32_t>(at);
}

bool GrowChain(HeapTables* tables) {
  const std::size_t capacity = tables->Capacity * 2;
  void* memory = platform::CommitTable(ChainBytesFor(capacity));
  if (!memory) return false;
  // The old layout is saved before LayOut overwrites the pointers. Positions do not change, so
  // records need no renumbering; a failed commit leaves the table untouched.
  const HeapTables old = *tables;
  LayOut(tables, memory, capacity);
  std::memcpy(tables->Failed, old.Failed, old.Count * sizeof(std::uint64_t));
  std::memcpy(tables->Records, old.Records, old.Count * sizeof(RegionRecord*));
  std::memcpy(tables->Bound, old.Bound, old.Count * sizeof(std::uint32_t));
  std::memcpy(tables->FreeBytes, old.FreeBytes, old.Count * sizeof(std::uint32_t));
  platform::ReleaseRegion(old.ChainMemory, old.ChainBytes);
  return true;
}

RegionRecord* TakeRecord(HeapTables* tables) {
  if (!tables->SpareRecords) {
    auto* chunk = static_cast<RecordChunk*>(platform::CommitTable(RecordChunkBytes));
    if (!chunk) return nullptr;
    chunk->Next = tables->Chunks;
    chunk->Bytes = RecordChunkBytes;
    tables->Chunks = chunk;
    auto* records = reinterpret_cast<RegionRecord*>(chunk + 1);
    // Records join the spare list uninitialized; RecordStart clears each one when it is handed
    // out.
    for (std::size_t i = 0; i < RecordsPerChunk; ++i) {
      records[i].NextSpare = tables->SpareRecords;
      tables->SpareRecords = &records[i];
    }
  }
  RegionRecord* record = tables->SpareRecords;
  tables->SpareRecords = record->NextSpare;
  return record;
}

void GiveBackRecord(HeapTables* tables, RegionRecord* record) {
  record->Region = nullptr;
  record->NextSpare = tables->SpareRecords;
  tables->SpareRecords = record;
}

std::size_t HeaderBytes() { return AlignUp(sizeof(HeapTables), PageSize); }

}  // namespace

static_assert(sizeof(RecordChunk) % alignof(RegionRecord) == 0, "records after the chunk header stay aligned");

void SetHeapTablesEnabled(bool enabled) { Enabled = enabled; }

void TablesCreate(OSLHeap heap) {
  // Cleared first, so every early return leaves a heap that simply runs without tables.
  heap->Tables = nullptr;
  if (!Enabled) return;
  void* memory = platform::CommitTable(HeaderBytes());
  if (!memory) return;
  void* chain = platform::CommitTable(ChainBytesFor(InitialChainCapacity));
  if (!chain) {
    platform::ReleaseRegion(memory, HeaderBytes());
    return;
  }
  auto* tables = new (memory) HeapTables{};
  LayOut(tables, chain, InitialChainCapacity);
  // The heap itself is the first region, recorded in the embedded MainRecord rather than a pooled
  // one.
  RecordStart(&tables->MainRecord, heap);
  PutEntry(tables, 0, FreshEntry(&tables->MainRecord));
  tables->Count = 1;
  heap->Tables = tables;
}

void TablesDestroy(OSLHeap heap) {
  HeapTables* tables = heap->Tables;
  if (!tables) return;
  // Pooled records are about to be released with their chunks, so later regions stop pointing at
  // them.
  for (OSLHeapRegion* region = heap->Next; region; region = region->Next) region->Record = nullptr;
  for (std::size_t i = 0; i < tables->KeptCount; ++i) platform::ReleaseRegion(tables->KeptMemory[i], tables->KeptSize[i]);
  IndexRelease(heap);
  for (RecordChunk* chunk = tables->Chunks; chunk;) {
    RecordChunk* next = chunk->Next;
    platform::ReleaseRegion(chunk, chunk->Bytes);
    chunk = next;
  }
  platform::ReleaseRegion(tables->ChainMemory, tables->ChainBytes);
  tables->~HeapTables();
  platform::ReleaseRegion(tables, HeaderBytes());
  heap->Tables = nullptr;
}

bool ChainAddFront(OSLHeap heap, OSLHeapRegion* region) {
  HeapTables* tables = heap->Tables;
  if (!tables) return true;
  RegionRecord* record = nullptr;
  // Either failure drops all tables, index included, and returns false; a heap with no tables gets
  // true.
  if ((tables->Count == tables->Capacity && !GrowChain(tables)) || !(record = TakeRecord(tables))) {
    TablesDestroy(heap);
    return false;
  }
  RecordStart(record, region);
  region->Record = record;
  // Example: adding C to [heap, A, B] gives [heap, C, A, B]; entries from position 1 shift up and
  // position 0 is untouched.
  MoveEntries(tables, 2, 1, tables->Count - 1);
  PutEntry(tables, 1, FreshEntry(record));
  ++tables->Count;
  return true;
}

void ChainMoveToFront(OSLHeap heap, OSLHeapRegion* region) {
  RegionRecord* record = RecordOf(heap, region);
  if (!record) return;
  HeapTables* tables = heap->Tables;
  const std::size_t at = record->ChainPosition;
  const Entry moved = EntryAt(tables, at);
  // Example: at 3 in [heap, A, B, C], A and B shift up and the result is [heap, C, A, B]. The
  // moved entry keeps its failure count and cached values.
  MoveEntries(tables, 2, 1, at - 1);
  PutEntry(tables, 1, moved);
}

void ChainSwapForward(OSLHeap heap, OSLHeapRegion* region) {
  RegionRecord* record = RecordOf(heap, region);
  if (!record) return;
  HeapTables* tables = heap->Tables;
  const std::size_t at = record->ChainPosition;
  const Entry moved = EntryAt(tables, at);
  PutEntry(tables, at, EntryAt(tables, at - 1));
  PutEntry(tables, at - 1, moved);
}

void ChainRemove(OSLHeap heap, OSLHeapRegion* region) {
  RegionRecord* record = RecordOf(heap, region);
  if (!record) return;
  HeapTables* tables = heap->Tables;
  const std::size_t at = record->ChainPosition;
  // Later entries shift down and are renumbered; the record returns to the pool for reuse.
  MoveEntries(tables, at, at + 1, tables->Count - at - 1);
  --tables->Count;
  region->Record = nullptr;
  GiveBackRecord(tables, record);
}

bool HasKeptRegion(OSLHeap heap, std::size_t size) {
  const HeapTables* tables = heap->Tables;
  if (!tables) return false;
  for (std::size_t i = tables->KeptCount; i-- > 0;) {
    if (tables->KeptSize[i] == size) return true;
  }
  return false;
}

void* TakeKeptRegion(OSLHeap heap, std::size_t size) {
  HeapTables* tables = heap->Tables;
  if (!tables) return nullptr;
  // The newest first: its pages are the likeliest to be in the caches.
  for (std::size_t i = tables->KeptCount; i-- > 0;) {
    if (tables->KeptSize[i] != size) continue;
    void* memory = tables->KeptMemory[i];
    --tables->KeptCount;
    // The last kept region fills the hole, so removal is constant time but reorders those left.
    tables->KeptMemory[i] = tables->KeptMemory[tables->KeptCount];
    tables->KeptSize[i] = tables->KeptSize[tables->KeptCount];
    tables->KeptBytes -= size;
    return memory;
  }
  return nullptr;
}

bool KeepRegion(OSLHeap heap, void* memory, std::size_t size) {
  HeapTables* tables = heap->Tables;
  // When either cap would be passed, the memory stays with the caller and false is returned.
  if (!tables || tables->KeptCount == MaxKeptRegions || tables->KeptBytes + size > MaxKeptBytes) return false;
  tables->KeptMemory[tables->KeptCount] = memory;
  tables->KeptSize[tables->KeptCount] = size;
  ++tables->KeptCount;
  tables->KeptBytes += size;
  return true;
}

bool ChainMatches(OSLHeap heap) {
  const HeapTables* tables = heap->Tables;
  if (!tables) return true;
  std::size_t at = 0;
  // Each region with a free list must match its table entry in order, with back-pointer and cached
  // bounds agreeing. Regions after the first one without a free list are not checked.
  for (OSLHeapRegion* region = heap; region && region->FreeHead; region = region->Next, ++at) {
    if (at >= tables->Count) return false;
    const RegionRecord* record = tables->Records[at];
    if (record != RecordOf(heap, region) || record->Region != region || record->ChainPosition != at) return false;
    if (tables->Bound[at] != region->LargestFree || tables->FreeBytes[at] != region->FreeBytes) return false;
  }
  return at == tables->Count;
}

}  // namespace heap_internal

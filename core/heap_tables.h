// The tables a heap keeps beside its regions so that allocation does not
// have to visit every region header on the way:
//
// - the chain table: the normal regions in chain order (the main region
//   first), with copies of each region's largest-free bound and free bytes,
//   the record of its free list, and the request classes for which a walk of
//   its list is known to fail without changing anything;
// - the address table (heap_region_index.h) for finding a block's region;
// - released regions kept for reuse, so that a heap whose usage swings does
//   not map and unmap memory at every swing.
//
// The tables change no result: every search still visits the regions in
// chain order and leaves the same bounds. When a table cannot be had the
// heap drops them all and searches the chain itself.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/heap_internal.h"
#include "core/heap_region_record.h"

namespace heap_internal {

struct RegionIndex;
struct RecordChunk;

// Released regions kept for reuse, per heap.
constexpr std::size_t MaxKeptRegions = 256;
constexpr std::size_t MaxKeptBytes = std::size_t{32} << 20;

struct HeapTables {
  // The chain table, one entry per normal region, in chain order.
  std::size_t Capacity;
  std::size_t Count;
  std::uint64_t* Failed;     // bit c: a walk for class c fails and changes nothing
  RegionRecord** Records;    // the region's record; its Region names the region
  std::uint32_t* Bound;      // the region's LargestFree
  std::uint32_t* FreeBytes;  // the region's FreeBytes
  void* ChainMemory;
  std::size_t ChainBytes;

  RegionIndex* Addresses;  // null while the heap has few regions

  RecordChunk* Chunks;  // memory of the records of the extra regions
  RegionRecord* SpareRecords;

  void* KeptMemory[MaxKeptRegions];
  std::size_t KeptSize[MaxKeptRegions];
  std::size_t KeptCount;
  std::size_t KeptBytes;

  RegionRecord MainRecord;
};

// New heaps get tables unless this is off (tests compare both ways).
void SetHeapTablesEnabled(bool enabled);

// Gives a fresh heap its tables (none when they cannot be had).
void TablesCreate(OSLHeap heap);
// Drops the tables; kept regions go back to the system.
void TablesDestroy(OSLHeap heap);

inline RegionRecord* RecordOf(OSLHeap heap, const OSLHeapRegion* region) {
  if (!heap->Tables) return nullptr;
  return region == heap ? &heap->Tables->MainRecord : region->Record;
}

// The request class remembered for failed walks: sizes of up to 64 granules.
inline std::uint64_t FailureClass(std::size_t size) {
  const std::size_t index = size / Granule - 1;
  return index < 64 ? std::uint64_t{1} << index : 0;
}

// The region's free list or FreeBytes changed: copy its fields again and
// forget the failed walks. Does nothing for a large-block region.
inline void ChainNoteChange(OSLHeap heap, const OSLHeapRegion* region, const RegionRecord* record) {
  if (!record) return;
  HeapTables* tables = heap->Tables;
  const std::size_t at = record->ChainPosition;
  tables->Bound[at] = region->LargestFree;
  tables->FreeBytes[at] = region->FreeBytes;
  tables->Failed[at] = 0;
}

inline void ChainNoteChange(OSLHeap heap, const OSLHeapRegion* region) {
  ChainNoteChange(heap, region, RecordOf(heap, region));
}

// The first chain position from `at` on whose region's bound admits `size`
// and whose walk for the request's class is not known to fail; Count when
// there is none. (When only a bound goes down after a failed walk, the
// failed walks stay known, since repeating any of them still changes
// nothing.)
inline std::size_t NextCandidate(const HeapTables* tables, std::size_t at, std::size_t size, std::uint64_t failure) {
  const std::size_t count = tables->Count;
  const std::uint32_t* bound = tables->Bound;
  const std::uint64_t* failed = tables->Failed;
  if (at < count && bound[at] >= size && !(failed[at] & failure)) return at;  // the usual answer
#if defined(__SSE2__)
  // Four entries at a time. The sign flip makes the signed compare of the
  // bounds an unsigned one (sizes are at least one granule, so size - 1 does
  // not wrap); a failed-walk word is clear when both its halves are.
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i below = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(size - 1))), flip);
  const __m128i classBit = _mm_set1_epi64x(static_cast<long long>(failure));
  const __m128i zero = _mm_setzero_si128();
  auto clear = [&](const std::uint64_t* words) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i halves = _mm_cmpeq_epi32(_mm_and_si128(word, classBit), zero);
    const __m128i both = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_movemask_pd(_mm_castsi128_pd(both));
  };
  for (; at + 4 <= count; at += 4) {
    const __m128i bounds = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bound + at)), flip);
    const int admitted = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(bounds, below)));
    if (!admitted) continue;
    const int open = clear(failed + at) | (clear(failed + at + 2) << 2);
    if (const int mask = admitted & open) {
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; at < count; ++at) {
    if (bound[at] >= size && !(failed[at] & failure)) return at;
  }
  return count;
}

// The chain of normal regions changed; each keeps the table in the same
// order as the chain. ChainAddFront gives a new region its record; when that
// cannot be had, the heap loses its tables and false is returned.
bool ChainAddFront(OSLHeap heap, OSLHeapRegion* region);
void ChainMoveToFront(OSLHeap heap, OSLHeapRegion* region);
void ChainSwapForward(OSLHeap heap, OSLHeapRegion* region);
void ChainRemove(OSLHeap heap, OSLHeapRegion* region);

// A kept region of exactly `size` bytes, or null.
void* TakeKeptRegion(OSLHeap heap, std::size_t size);
bool HasKeptRegion(OSLHeap heap, std::size_t size);
// Keeps a region released by the heap; false when it should go back now.
bool KeepRegion(OSLHeap heap, void* memory, std::size_t size);

// Whether the chain table lists the heap's normal regions in order with
// their current fields (for the consistency walk).
bool ChainMatches(OSLHeap heap);

}  // namespace heap_internal

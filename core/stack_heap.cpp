// The stack heap: scratch memory handed out in order from a region and
// released in bulk; full regions are extended by further regions.
#include <algorithm>
#include <cstdint>

#include "core/heap.h"
#include "core/heap_internal.h"
#include "platform/memory.h"

using namespace heap_internal;

namespace {

// Used both when no initial size and when no grow size is given.
constexpr std::size_t DefaultStackRegionSize = 0x10000;
// A quarter of the address range; refusing larger sizes keeps the page and granule rounding and
// the header addition below from wrapping.
constexpr std::size_t MaxStackRegionSize = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);

const char ExtendedMessage[] = "Extended stack heap.\n";

// The library's trace output for warnings nobody reads.
void Trace(const char*) {}

std::size_t RegionBytes(const OSLStackHeapRegion* region) { return region->Capacity + StackHeaderSize; }

}  // namespace

OSLStackHeap oslStackHeapCreate(std::size_t initialSize, std::size_t growSize, std::uint32_t) {
  if (initialSize > MaxStackRegionSize) return nullptr;
  const std::size_t size = initialSize ? AlignUp(initialSize, PageSize) : DefaultStackRegionSize;
  auto* heap = static_cast<OSLStackHeapRegion*>(platform::CommitRegion(size));
  if (!heap) return nullptr;
  // The header sits at the start of the committed region itself, so the first region is also the
  // heap handle, and its Current field marks the region now being filled.
  heap->Next = nullptr;
  heap->Current = heap;
  heap->GrowSize = growSize ? growSize : DefaultStackRegionSize;
  heap->Data = reinterpret_cast<unsigned char*>(heap) + StackHeaderSize;
  heap->Capacity = size - StackHeaderSize;
  heap->Used = 0;
  return heap;
}

void* oslStackHeapAllocate(OSLStackHeap heap, std::size_t size) {
  if (!heap || size > MaxStackRegionSize) return nullptr;
  const std::size_t rounded = AlignUp(size, StackGranule);
  OSLStackHeapRegion* current = heap->Current;
  // The new region holds at least the request plus its header, so the loop ends after one
  // extension; space left in the old region stays unused until oslStackHeapFree.
  while (current->Used + rounded > current->Capacity) {
    const std::size_t wanted = std::max(heap->GrowSize, rounded + StackHeaderSize);
    OSLStackHeapRegion* extension = oslStackHeapCreate(AlignUp(wanted, PageSize), heap->GrowSize, 0);
    if (!extension) return nullptr;
    current->Next = extension;
    current = extension;
    heap->Current = extension;
    Trace(ExtendedMessage);
  }
  unsigned char* block = current->Data + current->Used;
  current->Used += rounded;
  return block;
}

void oslStackHeapLeave(OSLStackHeap heap, void* pointer) {
  if (!heap) return;
  OSLStackHeapRegion* current = heap->Current;
  const auto at = reinterpret_cast<std::uintptr_t>(pointer);
  const auto start = reinterpret_cast<std::uintptr_t>(current->Data);
  // Only a pointer into the current region, at most at its fill mark and on a granule boundary,
  // rewinds it, releasing everything handed out after it; any other pointer is ignored.
  if (at < start || at - start > current->Used) return;
  const std::size_t offset = at - start;
  if (offset % StackGranule != 0) return;
  current->Used = offset;
}

void oslStackHeapFree(OSLStackHeap heap) {
  if (!heap) return;
  for (OSLStackHeapRegion* region = heap->Next; region;) {
    OSLStackHeapRegion* next = region->Next;
    // The committed size is the capacity plus the header, as set up at creation; the first region
    // is kept and only emptied.
    platform::ReleaseRegion(region, RegionBytes(region));
    region = next;
  }
  heap->Next = nullptr;
  heap->Current = heap;
  heap->Used = 0;
}

void oslStackHeapDestroy(OSLStackHeap heap) {
  if (!heap) return;
  oslStackHeapFree(heap);
  platform::ReleaseRegion(heap, RegionBytes(heap));
}

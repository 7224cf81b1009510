// TEMPORARY: a malloc-backed stand-in so that the layers above can be built
// while the region allocator is written. Replaced by the real heap.
#include "core/heap.h"

#include <cstdlib>
#include <cstring>

namespace {
struct Header {
  std::size_t Size;
  std::size_t Marker;
};
constexpr std::size_t Marker = 0x4B555241;
std::uint32_t GlobalFlag = 0;
OSLHeapNoMemoryHook Hook = nullptr;
OSLHeapRegion* Global = reinterpret_cast<OSLHeapRegion*>(&GlobalFlag);
}  // namespace

OSLHeap oslHeapCreate(std::size_t, std::size_t, std::uint32_t, OSLHeap) { return Global; }
void oslHeapDestroy(OSLHeap) {}
void* oslHeapAllocate(OSLHeap, std::size_t size, std::uint32_t flags) {
  std::size_t b = size == 0 ? 8 : (size + 7) & ~std::size_t(7);
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + b));
  if (!h) return nullptr;
  h->Size = b;
  h->Marker = Marker;
  if ((flags | GlobalFlag) & oslHeapZeroFill) std::memset(h + 1, 0, b);
  return h + 1;
}
int oslHeapFree(OSLHeap, void* p, std::uint32_t) {
  if (!p) return 0;
  auto* h = static_cast<Header*>(p) - 1;
  if (h->Marker != Marker) return 0;
  h->Marker = 0;
  std::free(h);
  return 0;
}
void* oslHeapReallocate(OSLHeap heap, void* p, std::size_t size, std::uint32_t flags) {
  if (!p) return oslHeapAllocate(heap, size, flags);
  auto* h = static_cast<Header*>(p) - 1;
  void* n = oslHeapAllocate(heap, size, flags);
  if (!n) return nullptr;
  std::memcpy(n, p, h->Size < size ? h->Size : size);
  oslHeapFree(heap, p, 0);
  return n;
}
std::ptrdiff_t oslHeapGetLength(OSLHeap, const void* p) {
  if (!p) return -1;
  return static_cast<std::ptrdiff_t>((static_cast<const Header*>(p) - 1)->Size);
}
void oslHeapLock(OSLHeap) {}
void oslHeapUnlock(OSLHeap) {}
std::uint32_t oslHeapGetGlobalFlag() { return GlobalFlag; }
std::uint32_t oslHeapSetGlobalFlag(std::uint32_t flag) { return GlobalFlag = flag; }
OSLHeapNoMemoryHook oslHeapHookNoMemory(OSLHeapNoMemoryHook hook) { return Hook = hook; }
void oslHeapDump(OSLHeap, int) {}
int oslVerifyHeapChain(OSLHeap) { return 0; }
OSLHeap oslGetGlobalHeap() { return Global; }
void oslFreeGlobalHeap() {}
OSLStackHeap oslStackHeapCreate(std::size_t, std::size_t, std::uint32_t) { return nullptr; }
void oslStackHeapDestroy(OSLStackHeap) {}
void* oslStackHeapAllocate(OSLStackHeap, std::size_t) { return nullptr; }
void oslStackHeapLeave(OSLStackHeap, void*) {}
void oslStackHeapFree(OSLStackHeap) {}

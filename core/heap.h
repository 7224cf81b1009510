// The runtime heap: regions from the operating system, blocks with small
// headers, free lists merged on free; the global heap; the stack heap.
// Every function is exported with C linkage.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define OSL_EXPORT extern "C" __declspec(dllexport)
#else
#define OSL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct OSLHeapRegion;
typedef OSLHeapRegion* OSLHeap;  // the heap's main region
struct OSLStackHeapRegion;
typedef OSLStackHeapRegion* OSLStackHeap;

// Heap flags (heap flags | global flag | call flags, low 8 bits).
constexpr std::uint32_t oslHeapZeroFill = 0x01;
constexpr std::uint32_t oslHeapNoLock = 0x02;
constexpr std::uint32_t oslHeapNoDialog = 0x04;

// Called with the 0-based attempt number when a region cannot be had;
// 0 or 6 means try again.
typedef int (*OSLHeapNoMemoryHook)(int attempt);

OSL_EXPORT OSLHeap oslHeapCreate(std::size_t initialSize, std::size_t growSize, std::uint32_t flags, OSLHeap parent);
OSL_EXPORT void oslHeapDestroy(OSLHeap heap);
OSL_EXPORT void* oslHeapAllocate(OSLHeap heap, std::size_t size, std::uint32_t flags);
OSL_EXPORT int oslHeapFree(OSLHeap heap, void* pointer, std::uint32_t flags);
OSL_EXPORT void* oslHeapReallocate(OSLHeap heap, void* pointer, std::size_t size, std::uint32_t flags);
OSL_EXPORT std::ptrdiff_t oslHeapGetLength(OSLHeap heap, const void* pointer);
OSL_EXPORT void oslHeapLock(OSLHeap heap);
OSL_EXPORT void oslHeapUnlock(OSLHeap heap);
OSL_EXPORT std::uint32_t oslHeapGetGlobalFlag();
OSL_EXPORT std::uint32_t oslHeapSetGlobalFlag(std::uint32_t flag);
OSL_EXPORT OSLHeapNoMemoryHook oslHeapHookNoMemory(OSLHeapNoMemoryHook hook);
OSL_EXPORT void oslHeapDump(OSLHeap heap, int maxBlocks);
OSL_EXPORT int oslVerifyHeapChain(OSLHeap heap);
OSL_EXPORT OSLHeap oslGetGlobalHeap();
OSL_EXPORT void oslFreeGlobalHeap();

OSL_EXPORT OSLStackHeap oslStackHeapCreate(std::size_t initialSize, std::size_t growSize, std::uint32_t ignored);
OSL_EXPORT void oslStackHeapDestroy(OSLStackHeap heap);
OSL_EXPORT void* oslStackHeapAllocate(OSLStackHeap heap, std::size_t size);
OSL_EXPORT void oslStackHeapLeave(OSLStackHeap heap, void* pointer);
OSL_EXPORT void oslStackHeapFree(OSLStackHeap heap);

// Hot paths of the runtime heap, with the C library's malloc alongside for
// scale. The side-by-side workload lives in bench/peers/heap_workload.cpp.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/heap.h"

namespace {

struct Osl {
  OSLHeap Heap = oslHeapCreate(0, 0, 0, nullptr);
  ~Osl() { oslHeapDestroy(Heap); }
  void* Allocate(std::size_t n) { return oslHeapAllocate(Heap, n, 0); }
  void Free(void* p) { oslHeapFree(Heap, p, 0); }
  void* Reallocate(void* p, std::size_t n) { return oslHeapReallocate(Heap, p, n, 0); }
};

struct Malloc {
  void* Allocate(std::size_t n) { return std::malloc(n); }
  void Free(void* p) { std::free(p); }
  void* Reallocate(void* p, std::size_t n) { return std::realloc(p, n); }
};

// Allocate and free at once: the newest free block is reused.
template <class A>
void AllocateFree(benchmark::State& state) {
  A a;
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = a.Allocate(size);
    benchmark::DoNotOptimize(p);
    a.Free(p);
  }
}

// A live set of 10,000 blocks of mixed sizes; each step frees a random block
// and allocates a new one.
template <class A>
void RandomReplace(benchmark::State& state) {
  A a;
  std::vector<void*> live(10000);
  std::uint32_t x = 12345;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  for (void*& p : live) p = a.Allocate(8 + (next() >> 8) % 249);
  for (auto _ : state) {
    void*& slot = live[(next() >> 8) % live.size()];
    a.Free(slot);
    slot = a.Allocate(8 + (next() >> 8) % 249);
    benchmark::DoNotOptimize(slot);
  }
  for (void* p : live) a.Free(p);
}

// Grows one block in 16-byte steps up to 4 KiB.
template <class A>
void ReallocateGrow(benchmark::State& state) {
  A a;
  for (auto _ : state) {
    void* p = a.Allocate(16);
    for (std::size_t n = 32; n <= 4096; n += 16) p = a.Reallocate(p, n);
    benchmark::DoNotOptimize(p);
    a.Free(p);
  }
}

void StackHeap(benchmark::State& state) {
  OSLStackHeap stack = oslStackHeapCreate(0, 0, 0);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(oslStackHeapAllocate(stack, 48));
    oslStackHeapFree(stack);
  }
  oslStackHeapDestroy(stack);
}

}  // namespace

BENCHMARK(AllocateFree<Osl>)->Arg(8)->Arg(64)->Arg(256)->Arg(0x10000);
BENCHMARK(AllocateFree<Malloc>)->Arg(8)->Arg(64)->Arg(256)->Arg(0x10000);
BENCHMARK(RandomReplace<Osl>);
BENCHMARK(RandomReplace<Malloc>);
BENCHMARK(ReallocateGrow<Osl>);
BENCHMARK(ReallocateGrow<Malloc>);
BENCHMARK(StackHeap);

BENCHMARK_MAIN();

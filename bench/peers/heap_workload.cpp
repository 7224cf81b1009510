// The heap's side-by-side workload: the same sequence of allocations and
// frees run on the runtime heap or on the C library's malloc (which
// scripts/bench-heap swaps for mimalloc with LD_PRELOAD). Prints the time of
// the operations and the process's peak resident set.
//
//   peer_heap_workload osl|malloc [operations]
//
// Wall time and CPU time (user + system) of the operations are both printed:
// on a shared machine the CPU time is the steadier figure.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/heap.h"

namespace {

constexpr std::size_t TargetLive = 100000;
constexpr std::size_t LargeSize = 64 * 1024;
constexpr std::uint64_t DefaultOperations = 10000000;

struct Random {
  std::uint64_t State = 0x9E3779B97F4A7C15ull;
  std::uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return static_cast<std::uint32_t>(State >> 32);
  }
};

struct OslAllocator {
  static void* Allocate(std::size_t size) { return oslHeapAllocate(nullptr, size, 0); }
  static void Free(void* p) { oslHeapFree(nullptr, p, 0); }
};

struct MallocAllocator {
  static void* Allocate(std::size_t size) { return std::malloc(size); }
  static void Free(void* p) { std::free(p); }
};

// Sizes mostly 8 to 256 bytes, small ones more often; one in a hundred 64 KiB.
std::size_t NextSize(Random& random) {
  std::uint32_t r = random.Next();
  if (r % 100 == 0) return LargeSize;
  std::uint32_t s = (r >> 8) % 249;
  return 8 + (s * s) / 248;
}

template <class Allocator>
std::uint64_t Run(std::uint64_t operations) {
  std::vector<unsigned char*> live;
  live.reserve(TargetLive * 2);
  Random random;
  std::uint64_t checksum = 0;
  for (std::uint64_t op = 0; op < operations; ++op) {
    const std::uint32_t r = random.Next();
    const bool below = live.size() < TargetLive;
    const bool allocate = live.empty() || (r % 100) < (below ? 55u : 45u);
    if (allocate) {
      const std::size_t size = NextSize(random);
      auto* p = static_cast<unsigned char*>(Allocator::Allocate(size));
      if (!p) {
        std::fprintf(stderr, "allocation of %zu bytes failed\n", size);
        std::exit(1);
      }
      p[0] = static_cast<unsigned char>(op);
      p[size - 1] = static_cast<unsigned char>(size);
      live.push_back(p);
    } else {
      // Half the frees take the newest block (LIFO), half a random one.
      std::size_t i = (r >> 8) % 2 == 0 ? live.size() - 1 : (r >> 9) % live.size();
      unsigned char* p = live[i];
      checksum += p[0];
      live[i] = live.back();
      live.pop_back();
      Allocator::Free(p);
    }
  }
  for (unsigned char* p : live) Allocator::Free(p);
  return checksum;
}

double CpuSeconds() {
  struct rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "osl") != 0 && std::strcmp(argv[1], "malloc") != 0)) {
    std::fprintf(stderr, "usage: %s osl|malloc [operations]\n", argv[0]);
    return 2;
  }
  const std::uint64_t operations = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : DefaultOperations;
  const bool osl = std::strcmp(argv[1], "osl") == 0;
  if (osl) oslGetGlobalHeap();

  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t checksum = osl ? Run<OslAllocator>(operations) : Run<MallocAllocator>(operations);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double cpu = CpuSeconds() - cpuStart;

  struct rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f cpu_seconds=%.3f peak_rss_kib=%ld checksum=%llu\n", elapsed.count(), cpu, usage.ru_maxrss,
              static_cast<unsigned long long>(checksum));
  return 0;
}

#include "platform/memory.h"

#include <sys/mman.h>

#include <atomic>

namespace platform {
namespace {
std::atomic<int> FailuresLeft{0};

void* Map(std::size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
}  // namespace

bool RegionCommitRefused() {
  int left = FailuresLeft.load();
  while (left != 0) {
    if (left < 0) return true;
    if (FailuresLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

void* CommitRegion(std::size_t size) {
  if (size == 0 || RegionCommitRefused()) return nullptr;
  return Map(size);
}

void* CommitTable(std::size_t size) { return Map(size); }

void ReleaseRegion(void* region, std::size_t size) {
  if (region) munmap(region, size);
}

void FailRegionCommits(int count) { FailuresLeft.store(count); }

}  // namespace platform

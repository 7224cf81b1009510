#include "platform/memory.h"

#include <windows.h>

namespace platform {
namespace {
volatile LONG FailuresLeft = 0;

void* Commit(std::size_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
}  // namespace

bool RegionCommitRefused() {
  for (;;) {
    LONG left = FailuresLeft;
    if (left == 0) return false;
    if (left < 0) return true;
    if (InterlockedCompareExchange(&FailuresLeft, left - 1, left) == left) return true;
  }
}

void* CommitRegion(std::size_t size) {
  if (size == 0 || RegionCommitRefused()) return nullptr;
  return Commit(size);
}

void* CommitTable(std::size_t size) { return Commit(size); }

void ReleaseRegion(void* region, std::size_t) {
  if (region) VirtualFree(region, 0, MEM_RELEASE);
}

void FailRegionCommits(int count) { InterlockedExchange(&FailuresLeft, count); }

}  // namespace platform

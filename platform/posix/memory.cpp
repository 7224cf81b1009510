/*
 * Hands out anonymous private read-write mappings, which start zero-filled; only CommitRegion
 * consults RegionCommitRefused, so tables are still mapped while region commits are refused.
 */
#include "platform/memory.h"

#include <sys/mman.h>

namespace platform {
namespace {
void* Map(std::size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
}  // namespace

void* CommitRegion(std::size_t size) {
  if (size == 0 || RegionCommitRefused()) return nullptr;
  return Map(size);
}

void* CommitTable(std::size_t size) { return Map(size); }

void ReleaseRegion(void* region, std::size_t size) {
  if (region) munmap(region, size);
}

}  // namespace platform

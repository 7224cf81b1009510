/*
 * Commits zero-filled read-write pages with VirtualAlloc, returning null for a zero size or a
 * failed allocation. Only CommitRegion can also be refused through RegionCommitRefused, and
 * ReleaseRegion frees the whole allocation.
 */
#include "platform/memory.h"

#include <windows.h>

namespace platform {
namespace {
void* Commit(std::size_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
}  // namespace

void* CommitRegion(std::size_t size) {
  if (size == 0 || RegionCommitRefused()) return nullptr;
  return Commit(size);
}

void* CommitTable(std::size_t size) { return Commit(size); }

void ReleaseRegion(void* region, std::size_t) {
  if (region) VirtualFree(region, 0, MEM_RELEASE);
}

}  // namespace platform

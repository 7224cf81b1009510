// Whole memory regions from the operating system.
#pragma once

#include <cstddef>

namespace platform {

// Commits a zero-filled region of `size` bytes, readable and writable (never
// executable). Returns null when the system refuses.
void* CommitRegion(std::size_t size);

// Gives a region obtained from CommitRegion back to the system.
void ReleaseRegion(void* region, std::size_t size);

// Test hook: makes the next `count` commits fail (a negative count: every
// commit until called again with 0).
void FailRegionCommits(int count);

}  // namespace platform

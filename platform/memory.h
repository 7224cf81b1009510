// Whole memory regions from the operating system.
#pragma once

#include <cstddef>

namespace platform {

// Commits a zero-filled region of `size` bytes, readable and writable (never
// executable). Returns null when the system refuses.
void* CommitRegion(std::size_t size);

// Commits memory for an allocator's own tables in the same way, but the test
// hooks below never make it fail: tables only speed things up, and a test
// that makes the next region fail means a region.
void* CommitTable(std::size_t size);

// Gives memory obtained from CommitRegion or CommitTable back to the system.
void ReleaseRegion(void* region, std::size_t size);

// Test hook: makes the next `count` commits fail (a negative count: every
// commit until called again with 0).
void FailRegionCommits(int count);

// Test hook for a countdown over every commit an operation makes: the
// `nth` commit from now (1 = the next) fails; with `andEveryLater`, every
// commit after it fails too, until FailRegionCommits(0).
void FailRegionCommitAt(int nth, bool andEveryLater);

// Commits the test hooks refused since one of them was last set.
int RegionCommitsRefused();

// True when the test hook wants the next commit to fail, counting it as one
// of them. For a caller that serves a region from memory it kept instead of
// committing, so that injected failures reach it just the same.
bool RegionCommitRefused();

}  // namespace platform

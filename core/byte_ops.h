// The library's byte fill and overlapping-safe byte move. Their results are
// those of memset and memmove; EnabledProcessorTypes only chooses the method.
// With ProcessorSSE, blocks of StreamThreshold bytes or more take the vector
// paths: blocks that can stay in the caches are written with ordinary
// stores, larger ones with non-temporal stores that bypass the caches, so
// that a huge fill or move does not evict everything else. 32-byte vectors
// are used where the processor and the operating system support AVX2; fills
// of 1 MiB or more use the string store where the processor makes it fast.
#pragma once

#include <cstddef>

constexpr std::size_t StreamThreshold = 128;
// From this size on, blocks are streamed past the caches: about three
// quarters of a large shared cache, as the C library does; anything larger
// could not stay cached anyway.
constexpr std::size_t DefaultNonTemporalThreshold = std::size_t{32} << 20;

void FillBytes(void* destination, int value, std::size_t count);
void MoveBytes(void* destination, const void* source, std::size_t count);

// For tests and benchmarks, so that every path can be reached on one
// machine: the size from which blocks are streamed, and whether 32-byte
// vectors may be used (they still need the processor's support).
void SetNonTemporalThreshold(std::size_t bytes);
void SetWideVectorsAllowed(bool allowed);
// Whether fills may use the processor's string store where it is fast.
void SetStringStoresAllowed(bool allowed);

// The library's byte fill and overlapping-safe byte move. Their results are
// those of memset and memmove; EnabledProcessorTypes only chooses the method:
// with ProcessorSSE, blocks of StreamThreshold bytes or more are written with
// non-temporal stores so that large moves do not evict the cache.
#pragma once

#include <cstddef>

constexpr std::size_t StreamThreshold = 128;

void FillBytes(void* destination, int value, std::size_t count);
void MoveBytes(void* destination, const void* source, std::size_t count);

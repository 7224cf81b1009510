/*
 * A process-wide relaxed counter: it is only a tally and orders no other memory.
 */
#include "core/heap_failures.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> Failures{0};
}  // namespace

std::uint64_t HeapFailureCount() { return Failures.load(std::memory_order_relaxed); }

void NoteHeapFailure() { Failures.fetch_add(1, std::memory_order_relaxed); }

// A count of the requests the runtime heaps could not serve. Some results
// do not say why something failed (the document reader's, say); a caller
// that must tell running out of memory from bad input compares the count
// before and after.
#pragma once

#include <cstdint>

// Requests refused for want of memory (or of a size the heap cannot hold)
// since the process started.
std::uint64_t HeapFailureCount();

// Counts one refused request. Called by the heap as it returns null.
void NoteHeapFailure();

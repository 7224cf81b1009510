// Filling an EStreamBuffer from a file object: with the file objects, so
// that the core's byte queue does not depend on them.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "core/stream_buffer.h"

class OSLFileObject;

// The piece read at a time.
constexpr std::uint32_t StreamBufferFileChunk = 8192;

// Queues the whole rest of `file` (from its current position) at the end of
// `buffer`: reads of StreamBufferFileChunk bytes until one delivers fewer.
// OutOfMemory when the queue cannot grow; what was read before stays queued,
// so a caller that needs the whole file must treat that as a failure.
Status ReadStreamBufferFromFile(EStreamBuffer& buffer, OSLFileObject& file);

/*
 * Reads the file into room reserved at the buffer's end, committing each read's count until a
 * short read ends it.
 */
#include "files/stream_buffer_file.h"

#include "files/file_object.h"

Status ReadStreamBufferFromFile(EStreamBuffer& buffer, OSLFileObject& file) {
  for (;;) {
    std::uint8_t* room = buffer.PutBuffer(StreamBufferFileChunk);
    if (!room) return Status(StatusCode::OutOfMemory);
    const std::uint32_t got = file.Read(room, StreamBufferFileChunk);
    buffer.Flush(got);
    if (got < StreamBufferFileChunk) return Status::Ok();
  }
}

// EStreamBuffer's one operation on file objects lives with the file objects,
// so that the core does not depend on them.
#include "core/stream_buffer.h"
#include "files/file_object.h"

int EStreamBuffer::ReadFromFile(OSLFileObject* file) {
  if (!file) return 0;
  for (;;) {
    std::uint8_t* room = PutBuffer(FileChunk);
    if (!room) return 0;
    const std::uint32_t got = file->Read(room, FileChunk);
    Flush(got);
    if (got < FileChunk) return 0;
  }
}

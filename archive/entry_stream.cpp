/*
 * Each operation passes straight to the record's bounded operations, except CopyTo, which copies
 * by going through Read.
 */
#include "archive/entry_stream.h"

#include "files/file_object.h"

EntryStream::~EntryStream() = default;

std::uint32_t EntryStream::Read(void* buffer, std::uint32_t count) { return Record.Read(buffer, count); }

std::uint32_t EntryStream::Write(const void* bytes, std::uint32_t count) { return Record.Write(bytes, count); }

std::uint64_t EntryStream::GetLength() { return Record.GetLength(); }

std::uint64_t EntryStream::GetPosition() { return Record.GetPosition(); }

std::uint64_t EntryStream::Seek(std::int64_t offset, int origin) { return Record.Seek(offset, origin); }

std::uint64_t EntryStream::CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer,
                                  std::uint32_t bufferSize) {
  std::uint64_t done = 0;
  // Stops once count bytes are copied, at a read of zero, or at a short write. A null buffer or a
  // zero size copies nothing. It returns the bytes the target accepted.
  while (done < count && buffer && bufferSize > 0) {
    const std::uint64_t rest = count - done;
    const std::uint32_t piece = rest < bufferSize ? static_cast<std::uint32_t>(rest) : bufferSize;
    const std::uint32_t got = Read(buffer, piece);
    if (got == 0) break;
    const std::uint32_t put = target.Write(buffer, got);
    done += put;
    if (put != got) break;
  }
  return done;
}

OSLFileObject* EntryStream::Duplicate() { return Record.Duplicate(); }

// One open entry's bytes. Each entry storage (stored, context chain,
// word-cipher chain) has a reading and a writing stream behind this one
// interface, and an entry expanded whole into memory is one more reading
// stream; the archive holds exactly one while an entry is open and hands
// its file operations to it. What a stream does not take over itself goes
// to the entry's record, as it would without an entry open.
#pragma once

#include <cstdint>

#include "archive/entry_record.h"
#include "core/status.h"

// The decoders' and encoders' buffer sizes in the entry chains.
constexpr std::uint32_t DecodeBufferSize = 65536;
constexpr std::uint32_t EncodeBufferSize = 16384;
// The older VUZER-I encoder's search: ring matches only.
constexpr std::uint32_t EntrySearchFlags = 1;

class EntryStream {
public:
  explicit EntryStream(const EntryRecord& record) : Record(record) {}
  virtual ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // Expanded bytes of an entry being read (never past its length); the
  // record's bytes otherwise.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count);
  // Bytes taken into an entry being written; the record's otherwise.
  virtual std::uint32_t Write(const void* bytes, std::uint32_t count);
  // The entry's expanded size while it is read; the record's length otherwise.
  virtual std::uint64_t GetLength();
  // Bytes delivered (or taken) so far; a stored entry's record position.
  virtual std::uint64_t GetPosition();
  // Where the storage can seek (stored and in-memory entries); the
  // decoders and encoders run forward only and leave the position as it is.
  // The position after the call.
  virtual std::uint64_t Seek(std::int64_t offset, int origin);
  // Reads up to `count` bytes into `target` in pieces of `bufferSize`;
  // the bytes `target` took.
  virtual std::uint64_t CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize);
  // An independent file object on the entry: a container copy positioned
  // in its record (the stored bytes), unless the stream holds the entry
  // itself. Null on failure.
  virtual OSLFileObject* Duplicate();

  // Ends the entry before its record is left. Reading: whether the bytes
  // delivered are the whole entry and match its check (Damaged if not).
  // Writing: ends the code, stores the check and sets the entry's Length
  // (IoError when the record did not take the last bytes).
  virtual Status Finish() = 0;

protected:
  EntryRecord Record;
};

// Reading a raw entry: its record holds the bytes as they are, so reads,
// seeks and copies go straight to the record (and a copy to a file stays
// inside the system where it can).
#pragma once

#include <cstdint>

#include "archive/entry_stream.h"

class StoredEntryReader final : public EntryStream {
public:
  // `length` is the entry's expanded size (its directory Length).
  StoredEntryReader(const EntryRecord& record, std::uint64_t length) : EntryStream(record), Length(length) {}

  std::uint64_t GetLength() override { return Length; }
  std::uint64_t CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize) override;
  // A raw entry has no check.
  Status Finish() override { return Status::Ok(); }

private:
  std::uint64_t Length;
};

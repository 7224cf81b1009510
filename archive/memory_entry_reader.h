// An encoded entry expanded whole into memory when it is opened (memory
// mode): the chain is read to the entry's end and verified at once, and
// the entry then reads, seeks and duplicates as a memory file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "archive/entry_stream.h"

class EMemoryFile;

// Piece size of an entry expanded into memory.
constexpr std::uint32_t LoadChunkSize = 16384;
// The memory copy is a 32-bit memory file: larger entries would be cut.
constexpr std::uint64_t MemoryModeLimit = 0xFFFFFFFFu;

class MemoryEntryReader final : public EntryStream {
public:
  // Told (bytes done, total) after each piece; a nonzero result stops the load.
  using Progress = std::function<int(std::uint64_t done, std::uint64_t total)>;

  // Reads `chain` (a freshly opened reading stream of the entry in
  // `record`) to its end, then finishes it. LimitExceeded for an entry of
  // MemoryModeLimit bytes or more, Damaged when the chain delivers too few
  // bytes or its check fails, Cancelled when `progress` stopped the load,
  // OutOfMemory when the copy cannot be held.
  static Expected<std::unique_ptr<EntryStream>> Load(const EntryRecord& record, std::unique_ptr<EntryStream> chain,
                                                     const Progress& progress);
  ~MemoryEntryReader() override;

  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint64_t GetLength() override;
  std::uint64_t GetPosition() override;
  std::uint64_t Seek(std::int64_t offset, int origin) override;
  // A copy of the memory file.
  OSLFileObject* Duplicate() override;
  // Verified when it was loaded.
  Status Finish() override { return Status::Ok(); }

private:
  MemoryEntryReader(const EntryRecord& record, std::unique_ptr<EMemoryFile> copy);

  std::unique_ptr<EMemoryFile> Copy;
};

/*
 * Expands an entry's reading chain whole into a memory file and then serves the entry from that
 * copy. Load pulls the chain forward in LoadChunkSize pieces and reports progress after each one.
 * It then calls the chain's Finish to verify the entry and drops the chain, and only after that
 * builds a reader rewound to the start. Every later read, seek, length query and duplicate goes
 * straight to the memory file.
 */
#include "archive/memory_entry_reader.h"

#include <new>

#include "files/memory_file.h"

Expected<std::unique_ptr<EntryStream>> MemoryEntryReader::Load(const EntryRecord& record,
                                                               std::unique_ptr<EntryStream> chain,
                                                               const Progress& progress) {
  const std::uint64_t length = chain->GetLength();
  // Checked before anything is allocated; any length that passes fits the 32-bit count the loop
  // works in.
  if (length > MemoryModeLimit)
    return Status(StatusCode::LimitExceeded, "an entry of 4 GiB or more cannot be expanded into memory");
  const auto total = static_cast<std::uint32_t>(length);
  std::unique_ptr<EMemoryFile> memory(new EMemoryFile);
  if (!memory) return Status(StatusCode::OutOfMemory);
  memory->Create(total);

  std::uint8_t chunk[LoadChunkSize];
  for (std::uint32_t done = 0; done < total;) {
    const std::uint32_t n = total - done < LoadChunkSize ? total - done : LoadChunkSize;
    std::uint32_t got = 0;
    // Read may deliver less than asked, so each piece is refilled until it is full; a zero read
    // means the code ran out before the entry's length.
    while (got < n) {
      const std::uint32_t more = chain->Read(chunk + got, n - got);
      if (more == 0) break;
      got += more;
    }
    if (got < n) return Status(StatusCode::Damaged, "the entry's code ends early");
    if (memory->Write(chunk, n) != n) return Status(StatusCode::OutOfMemory, "no memory for the entry's copy");
    done += n;
    if (progress(done, total) != 0) return Status(StatusCode::Cancelled);
  }
  // Verification waits until every byte is copied, because the check covers the whole entry.
  if (Status verified = chain->Finish(); verified.Failed()) return verified;
  chain.reset();
  memory->Seek(0, seekBegin);
  std::unique_ptr<MemoryEntryReader> reader(new (std::nothrow) MemoryEntryReader(record, std::move(memory)));
  if (!reader) return Status(StatusCode::OutOfMemory);
  return std::unique_ptr<EntryStream>(std::move(reader));
}

MemoryEntryReader::MemoryEntryReader(const EntryRecord& record, std::unique_ptr<EMemoryFile> copy)
    : EntryStream(record), Copy(std::move(copy)) {}

MemoryEntryReader::~MemoryEntryReader() = default;

std::uint32_t MemoryEntryReader::Read(void* buffer, std::uint32_t count) { return Copy->Read(buffer, count); }

std::uint64_t MemoryEntryReader::GetLength() { return Copy->GetLargeLength(); }

std::uint64_t MemoryEntryReader::GetPosition() { return Copy->GetLargePosition(); }

std::uint64_t MemoryEntryReader::Seek(std::int64_t offset, int origin) { return Copy->SeekLarge(offset, origin); }

OSLFileObject* MemoryEntryReader::Duplicate() { return Copy->Duplicate(); }

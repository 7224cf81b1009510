// Writing vuzer_code, bshf_crypt and vuzer_crypt entries through the older
// encode contexts: VUZER-I compression, bit-shuffle enciphering, or
// compression into enciphering; the XOR check of the data follows the code.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/archive.h"
#include "archive/entry_check.h"
#include "archive/entry_stream.h"

class EKURAEncodeContext;

class ContextChainWriter final : public EntryStream {
public:
  // Builds the chain for the entry's type (a context-chain type) on the
  // file under `record`; `entry` (an item of the level being written)
  // outlives the stream. OutOfMemory when a context cannot be made.
  static Expected<std::unique_ptr<EntryStream>> Open(const EntryRecord& record, EKURAArchive::EFileEntry& entry,
                                                     const char* password);
  ~ContextChainWriter() override;

  std::uint32_t Write(const void* bytes, std::uint32_t count) override;
  std::uint64_t GetPosition() override { return Expanded; }
  std::uint64_t Seek(std::int64_t, int) override { return Expanded; }
  // Ends every encoder (compression before enciphering, so that the last
  // code reaches the cipher), writes the check and sets the entry's Length
  // to the bytes taken.
  Status Finish() override;

private:
  ContextChainWriter(const EntryRecord& record, EKURAArchive::EFileEntry& entry);
  Status Build(const char* password);

  EKURAArchive::EFileEntry& Entry;
  // Declared in writing order reversed: the VUZER-I context writes into
  // the cipher, so it goes first.
  std::unique_ptr<EKURAEncodeContext> Cipher;  // enciphers into the record (bshf_crypt, vuzer_crypt)
  std::unique_ptr<EKURAEncodeContext> VUZER;   // compresses into the record or into Cipher
  std::uint64_t Expanded = 0;
  EntryCheck Check;
};

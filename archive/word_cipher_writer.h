// Writing crypt32 and vuzer_crypt32 entries through the word-cipher
// streams: a CRC-32 over the data, for vuzer_crypt32 the newer VUZER-I
// encoder, then the word cipher into the record. The CRC-32 and the
// stored multiplier go into the entry's 8 extra bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/archive.h"
#include "archive/entry_stream.h"

class SOSLFileInterface;
namespace EKURA {
class SKLEncodeBitStream;
class SKLEncrypt32OutputStream;
class SKLVUZEREncodeContext;
}  // namespace EKURA
namespace ZededuZU {
class CRC32OutputStream;
}  // namespace ZededuZU

class WordCipherWriter final : public EntryStream {
public:
  // Makes room for the check values in the entry's extra data, draws the
  // entry's multiplier and builds the chain on the file under `record`;
  // `entry` (an item of the level being written) outlives the stream.
  // OutOfMemory when a stream or the extra data cannot be made.
  static Expected<std::unique_ptr<EntryStream>> Open(const EntryRecord& record, EKURAArchive::EFileEntry& entry,
                                                     const PassPhrase& passPhrase);
  ~WordCipherWriter() override;

  std::uint32_t Write(const void* bytes, std::uint32_t count) override;
  std::uint64_t GetPosition() override { return Expanded; }
  std::uint64_t Seek(std::int64_t, int) override { return Expanded; }
  // Ends the encoder, writes the last words, stores the CRC-32 and sets
  // the entry's Length to the bytes taken.
  Status Finish() override;

private:
  WordCipherWriter(const EntryRecord& record, EKURAArchive::EFileEntry& entry);
  Status Build(const PassPhrase& passPhrase);
  void DestroyChain();

  EKURAArchive::EFileEntry& Entry;
  // The chain, last object first: each writes into the one before it.
  std::unique_ptr<SOSLFileInterface> Sink;
  std::unique_ptr<EKURA::SKLEncrypt32OutputStream> Encrypt;
  std::unique_ptr<EKURA::SKLEncodeBitStream> Bits;      // vuzer_crypt32 only
  std::unique_ptr<EKURA::SKLVUZEREncodeContext> VUZER;  // vuzer_crypt32 only
  std::unique_ptr<ZededuZU::CRC32OutputStream> CRC;     // takes the data
  std::uint64_t Expanded = 0;
};

// Reading crypt32 and vuzer_crypt32 entries through the word-cipher
// streams: the record's words deciphered, for vuzer_crypt32 then expanded
// by the newer VUZER-I decoder, and a CRC-32 over what comes out, compared
// at the end with the one stored in the entry's extra data.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/entry_stream.h"
#include "archive/pass_phrase.h"

class SKLVUZERDecodeContext;
class SOSLFileInterface;
namespace EKURA {
class SKLDecodeBitStream;
class SKLDecrypt32InputStream;
}  // namespace EKURA
namespace ZededuZU {
class CRC32InputStream;
}  // namespace ZededuZU

class WordCipherReader final : public EntryStream {
public:
  // The values an entry of this storage keeps in its 8 extra bytes.
  struct StoredValues {
    std::uint32_t CRC = 0;         // of the expanded bytes
    std::uint32_t Multiplier = 0;  // as stored: XORed with the password's CRC-32
  };

  // Builds the chain for `encodeType` (a word-cipher type) on the file
  // under `record`; `length` is the entry's expanded size. OutOfMemory when
  // a stream cannot be made.
  static Expected<std::unique_ptr<EntryStream>> Open(const EntryRecord& record, std::uint32_t encodeType,
                                                     std::uint64_t length, const StoredValues& stored,
                                                     const PassPhrase& passPhrase);
  ~WordCipherReader() override;

  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint64_t GetLength() override { return Length; }
  std::uint64_t GetPosition() override { return Expanded; }
  std::uint64_t Seek(std::int64_t, int) override { return Expanded; }
  // Destroys the chain and compares its CRC-32 with the stored one; an
  // entry not read to its end fails too.
  Status Finish() override;

private:
  WordCipherReader(const EntryRecord& record, std::uint64_t length, std::uint32_t storedCRC);
  Status Build(std::uint32_t encodeType, std::uint32_t multiplier, const PassPhrase& passPhrase);
  void DestroyChain();

  // The chain, first object first: each reads the one before it.
  std::unique_ptr<SOSLFileInterface> Source;
  std::unique_ptr<EKURA::SKLDecrypt32InputStream> Decrypt;
  std::unique_ptr<EKURA::SKLDecodeBitStream> Bits;       // vuzer_crypt32 only
  std::unique_ptr<SKLVUZERDecodeContext> VUZER;          // vuzer_crypt32 only
  std::unique_ptr<ZededuZU::CRC32InputStream> CRC;       // the chain's end
  std::uint64_t Length;
  std::uint64_t Expanded = 0;
  std::uint32_t StoredCRC;
};

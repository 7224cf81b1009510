/*
 * Builds a reading chain on the entry's record, each stream reading from the one before: file
 * interface, word decipherer, a bit stream and VUZER decoder for compressed types, and a CRC-32
 * stream at the end. Read counts expanded bytes and never asks past the entry's length. Finish
 * reads the CRC, destroys the chain and compares, after which Read returns nothing.
 */
#include "archive/word_cipher_reader.h"

#include <new>

#include "archive/crc32.h"
#include "archive/encode_type.h"
#include "archive/simple_crypt32.h"
#include "codec/decode_bit_stream.h"
#include "codec/skl_decode_context.h"
#include "core/string.h"
#include "files/osl_file_interface.h"

Expected<std::unique_ptr<EntryStream>> WordCipherReader::Open(const EntryRecord& record, std::uint32_t encodeType,
                                                              std::uint64_t length, const StoredValues& stored,
                                                              const PassPhrase& passPhrase) {
  // With nothrow new, an allocation failure comes back as OutOfMemory. A failed Build drops the
  // reader, whose destructor frees what was built.
  std::unique_ptr<WordCipherReader> reader(new (std::nothrow) WordCipherReader(record, length, stored.CRC));
  if (!reader) return Status(StatusCode::OutOfMemory);
  if (Status built = reader->Build(encodeType, stored.Multiplier, passPhrase); built.Failed()) return built;
  return std::unique_ptr<EntryStream>(std::move(reader));
}

WordCipherReader::WordCipherReader(const EntryRecord& record, std::uint64_t length, std::uint32_t storedCRC)
    : EntryStream(record), Length(length), StoredCRC(storedCRC) {}

WordCipherReader::~WordCipherReader() { DestroyChain(); }

Status WordCipherReader::Build(std::uint32_t encodeType, std::uint32_t multiplier, const PassPhrase& passPhrase) {
  const Status noMemory(StatusCode::OutOfMemory, "no memory for the word-cipher chain");
  Source.reset(new SOSLFileInterface(Record.GetFile()));
  if (!Source) return noMemory;
  Decrypt.reset(new EKURA::SKLDecrypt32InputStream(Source.get()));
  if (!Decrypt) return noMemory;
  const EWideString key = passPhrase.WordCipherText();
  // The key must be set before the multiplier, which is XORed with the CRC that SetKey derives.
  Decrypt->SetKey(key.GetText());
  Decrypt->SetMultiplier(multiplier);

  OSystem::SInputStream* last = Decrypt.get();
  if (ekuraIsCompressedType(encodeType)) {
    Bits.reset(new EKURA::SKLDecodeBitStream(Decrypt.get(), DecodeBufferSize));
    if (!Bits || !Bits->IsValid()) return noMemory;
    VUZER.reset(new SKLVUZERDecodeContext(Bits.get()));
    if (!VUZER || !VUZER->InitVUZERDecoding()) return noMemory;
    last = VUZER.get();
  }
  CRC.reset(new ZededuZU::CRC32InputStream(last));
  return CRC ? Status::Ok() : noMemory;
}

void WordCipherReader::DestroyChain() {
  // Each stream is destroyed before the one it reads from.
  CRC.reset();
  VUZER.reset();
  Bits.reset();
  Decrypt.reset();
  Source.reset();
}

std::uint32_t WordCipherReader::Read(void* buffer, std::uint32_t count) {
  const std::uint64_t left = Length - Expanded;
  // Clamping keeps out bytes past the entry's length, such as the padding of the last deciphered
  // block.
  if (count > left) count = static_cast<std::uint32_t>(left);
  if (count == 0 || !CRC) return 0;  // nothing left, or finished
  const std::uint32_t done = CRC->Read(buffer, count);
  Expanded += done;
  return done;
}

Status WordCipherReader::Finish() {
  if (!CRC) return Status(StatusCode::Failed, "the entry is already finished");
  // Both values are taken before the chain is destroyed; a CRC mismatch is reported ahead of an
  // incomplete read.
  const bool complete = Expanded == Length;
  const std::uint32_t crc = CRC->GetCRC32();
  DestroyChain();
  if (crc != StoredCRC) return Status(StatusCode::Damaged, "the CRC-32 does not match");
  if (!complete) return Status(StatusCode::Damaged, "the entry was not read to its end");
  return Status::Ok();
}

/*
 * Builds a writing chain that ends in the record. A CRC-32 stream takes the caller's bytes, then
 * come a VUZER encoder and bit stream for compressed types, then the word encipherer and the file
 * interface. Build stores the multiplier value into the entry's extra data. Finish drains the
 * encoder and encipherer, stores the CRC of the bytes given and sets the entry's Length to that
 * count.
 */
#include "archive/word_cipher_writer.h"

#include <new>

#include "archive/crc32.h"
#include "archive/encode_type.h"
#include "core/little_endian.h"
#include "archive/simple_crypt32.h"
#include "codec/encode_bit_stream.h"
#include "codec/skl_encode_context.h"
#include "core/string.h"
#include "files/osl_file_interface.h"

Expected<std::unique_ptr<EntryStream>> WordCipherWriter::Open(const EntryRecord& record,
                                                              EKURAArchive::EFileEntry& entry,
                                                              const PassPhrase& passPhrase) {
  // A failed Build drops the writer, whose destructor frees the partial chain.
  std::unique_ptr<WordCipherWriter> writer(new (std::nothrow) WordCipherWriter(record, entry));
  if (!writer) return Status(StatusCode::OutOfMemory);
  if (Status built = writer->Build(passPhrase); built.Failed()) return built;
  return std::unique_ptr<EntryStream>(std::move(writer));
}

WordCipherWriter::WordCipherWriter(const EntryRecord& record, EKURAArchive::EFileEntry& entry)
    : EntryStream(record), Entry(entry) {}

WordCipherWriter::~WordCipherWriter() { DestroyChain(); }

Status WordCipherWriter::Build(const PassPhrase& passPhrase) {
  const Status noMemory(StatusCode::OutOfMemory, "no memory for the word-cipher chain");
  // Longer extra data keeps its length, so that the directory record keeps
  // its size when the level is rewritten.
  if (Entry.ExtraLength < EncodeCRCExtraLength || !Entry.ExtraData) {
    if (!Entry.SetExtraData(nullptr, EncodeCRCExtraLength)) return noMemory;
  }
  Sink.reset(new SOSLFileInterface(Record.GetFile()));
  if (!Sink) return noMemory;
  Encrypt.reset(new EKURA::SKLEncrypt32OutputStream(Sink.get()));
  if (!Encrypt) return noMemory;
  const EWideString key = passPhrase.WordCipherText();
  // SetKey comes first, because GenerateMultiplier XORs its result with the CRC that SetKey
  // derives.
  Encrypt->SetKey(key.GetText());
  le::Store32(Entry.ExtraData.get() + ExtraMultiplierOffset, Encrypt->GenerateMultiplier());

  OSystem::SOutputStream* first = Encrypt.get();
  if (ekuraIsCompressedType(Entry.EncodeType)) {
    Bits.reset(new EKURA::SKLEncodeBitStream(Encrypt.get(), EncodeBufferSize));
    if (!Bits || !Bits->IsValid()) return noMemory;
    VUZER.reset(new EKURA::SKLVUZEREncodeContext(Bits.get()));
    if (!VUZER || !VUZER->InitVUZEREncoding(EntrySearchFlags)) return noMemory;
    first = VUZER.get();
  }
  CRC.reset(new ZededuZU::CRC32OutputStream(first));
  return CRC ? Status::Ok() : noMemory;
}

void WordCipherWriter::DestroyChain() {
  CRC.reset();
  VUZER.reset();
  Bits.reset();
  Encrypt.reset();
  Sink.reset();
}

std::uint32_t WordCipherWriter::Write(const void* bytes, std::uint32_t count) {
  if (!CRC) return 0;  // finished
  const std::uint32_t done = CRC->Write(bytes, count);
  Expanded += done;
  return done;
}

Status WordCipherWriter::Finish() {
  if (!CRC) return Status(StatusCode::Failed, "the entry is already finished");
  bool ok = true;
  // The encoder is finished before the flush, so its last output still passes through the
  // encipherer. Each step runs even after an earlier one failed.
  if (VUZER) ok = VUZER->FinishVUZER() && ok;
  ok = Encrypt->Flush() && ok;
  // The CRC is stored even when a step failed.
  le::Store32(Entry.ExtraData.get() + ExtraCRCOffset, CRC->GetCRC32());
  DestroyChain();
  // Length counts the bytes given to the chain, not the enciphered bytes in the record.
  Entry.Length = Expanded;
  return ok ? Status::Ok() : Status(StatusCode::IoError, "the record did not take the entry's last words");
}

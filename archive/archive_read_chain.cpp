// The read chains of the encoded entry types: built when an entry is
// opened, read from their last object, verified and destroyed when the
// entry is closed (streamed mode) or right after the whole entry has been
// expanded into memory.
#include <cstring>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "core/little_endian.h"
#include "archive/simple_crypt32.h"
#include "codec/decode_bit_stream.h"
#include "codec/decode_context.h"
#include "codec/skl_decode_context.h"
#include "core/string.h"
#include "files/memory_file.h"
#include "files/osl_file_interface.h"

namespace {

// Width of the XOR check that FoldIntoCheck builds in CheckBytes and that closes the record of a
// context-chain entry.
constexpr std::uint32_t CheckSize = 4;
// Layout of the word-cipher extra data, at least EncodeCRCExtraLength bytes: the little-endian
// CRC-32 of the expanded data at byte 0 and the cipher's multiplier at byte 4.
constexpr std::uint32_t ExtraCRCOffset = 0;
constexpr std::uint32_t ExtraMultiplierOffset = 4;

// Returns null when the context cannot be made or reports itself invalid, so callers only test the
// pointer.
std::unique_ptr<EKURADecodeContext> NewDecodeContext() {
  std::unique_ptr<EKURADecodeContext> context(new EKURADecodeContext(DecodeBufferSize));
  if (context && !context->IsValid()) context.reset();
  return context;
}

bool StoredCRCMatches(const EKURAArchive::EFileEntry& entry, std::uint32_t crc) {
  // With too few extra bytes, or none, there is no stored CRC to compare, and the entry counts as
  // matching.
  if (entry.ExtraLength < EncodeCRCExtraLength || !entry.ExtraData) return true;
  return le::Load32(entry.ExtraData.get() + ExtraCRCOffset) == crc;
}

}  // namespace

// A chain exists exactly when one of its outer objects does; Read, Seek and CloseFile use this to
// choose between the chain and the raw record.
bool EKURAArchive::HasReadChain() const { return VUZERContext || CipherContext || CRCStream; }

bool EKURAArchive::BuildReadChain(const EFileEntry& entry, const char* password) {
  if (entry.EncodeType & EncodeCRCCheckedBit) return BuildWordCipherReadChain(entry, password);
  return BuildContextReadChain(entry.EncodeType, password);
}

// The cipher is built before the VUZER-I context so that vuzer_crypt can read the file through the
// cipher. A type that builds neither, such as EncodeRaw, returns false, and the caller destroys
// any partial chain.
bool EKURAArchive::BuildContextReadChain(std::uint32_t encodeType, const char* password) {
  OSLFileObject* file = GetFile();
  if (encodeType == EncodeBshfCrypt || encodeType == EncodeVUZERCrypt) {
    CipherContext = NewDecodeContext();
    if (!CipherContext) return false;
    CipherContext->SetSourceFile(file);
    if (!CipherContext->InitCipherDecoding(password)) return false;
  }
  if (encodeType == EncodeVUZERCode || encodeType == EncodeVUZERCrypt) {
    VUZERContext = NewDecodeContext();
    if (!VUZERContext) return false;
    if (CipherContext) {
      VUZERContext->SetSourceContext(CipherContext.get());
    } else {
      VUZERContext->SetSourceFile(file);
    }
    if (!VUZERContext->InitVUZERDecoding()) return false;
  }
  return VUZERContext || CipherContext;
}

// The chain runs from the file through SOSLFileInterface and the word decipher, then for
// vuzer_crypt32 through the bit stream and the SKL VUZER-I context, into the CRC-32 stream that
// ReadChain reads. A null password is keyed as an empty string.
bool EKURAArchive::BuildWordCipherReadChain(const EFileEntry& entry, const char* password) {
  SourceInterface.reset(new SOSLFileInterface(GetFile()));
  if (!SourceInterface) return false;
  DecryptStream.reset(new EKURA::SKLDecrypt32InputStream(SourceInterface.get()));
  if (!DecryptStream) return false;
  const EWideString key(password ? password : "");
  DecryptStream->SetKey(key.GetText());
  if (entry.ExtraLength >= EncodeCRCExtraLength && entry.ExtraData)
    DecryptStream->SetMultiplier(le::Load32(entry.ExtraData.get() + ExtraMultiplierOffset));

  OSystem::SInputStream* last = DecryptStream.get();
  if (entry.EncodeType == EncodeVUZERCrypt32) {
    BitStream.reset(new EKURA::SKLDecodeBitStream(DecryptStream.get(), DecodeBufferSize));
    if (!BitStream || !BitStream->IsValid()) return false;
    SKLContext.reset(new SKLVUZERDecodeContext(BitStream.get()));
    if (!SKLContext || !SKLContext->InitVUZERDecoding()) return false;
    last = SKLContext.get();
  }
  // Placing the CRC stream last makes its CRC cover the expanded bytes, which is what
  // StoredCRCMatches compares.
  CRCStream.reset(new ZededuZU::CRC32InputStream(last));
  return CRCStream != nullptr;
}

void EKURAArchive::DestroyReadChain() {
  // Objects are reset from the reading end toward the file, so each one goes before the object it
  // reads from.
  CRCStream.reset();
  SKLContext.reset();
  BitStream.reset();
  DecryptStream.reset();
  SourceInterface.reset();
  VUZERContext.reset();
  CipherContext.reset();
}

// Expanded bytes from the end of the chain, unbounded by the entry.
std::uint32_t EKURAArchive::ReadChain(void* buffer, std::uint32_t count) {
  if (CRCStream) return CRCStream->Read(buffer, count);
  if (VUZERContext) return VUZERContext->DecodeVUZER(buffer, count);
  if (CipherContext) return CipherContext->DecodeCipherBlocks(buffer, count);
  return 0;
}

// Clips the request to the bytes left: with Length 10 and ExpandedPosition 8, a request for 4
// reads 2, and later calls return 0. Context chains fold the delivered bytes into the XOR check
// here, while the CRC stream keeps its own.
std::uint32_t EKURAArchive::ReadStreamed(void* buffer, std::uint32_t count) {
  const std::uint64_t left = OpenEntry->Length - ExpandedPosition;
  if (count > left) count = static_cast<std::uint32_t>(left);
  if (count == 0) return 0;
  const std::uint32_t done = ReadChain(buffer, count);
  if (!CRCStream) FoldIntoCheck(buffer, done);
  ExpandedPosition += done;
  return done;
}

// Destroys the chain and compares its check with the stored one: the
// CRC-32 in the extra data, or the 4 check bytes at the end of the record.
bool EKURAArchive::FinishReadChain(const EFileEntry& entry) {
  if (CRCStream) {
    // The CRC has to be taken before DestroyReadChain frees the stream that holds it.
    const std::uint32_t crc = CRCStream->GetCRC32();
    DestroyReadChain();
    return StoredCRCMatches(entry, crc);
  }
  DestroyReadChain();
  std::uint8_t stored[CheckSize];
  // The stored check is the last CheckSize bytes. They are reached through ERCFile itself, since
  // this object's own Seek refuses to move while a chain is open.
  ERCFile::SeekLarge(-static_cast<std::int64_t>(CheckSize), seekEnd);
  if (ERCFile::Read(stored, CheckSize) != CheckSize) return false;
  return std::memcmp(stored, CheckBytes, CheckSize) == 0;
}

int EKURAArchive::VerifyReadChain(const EFileEntry& entry) {
  // The check covers the bytes delivered; an entry left half read fails
  // even when its unread bytes would have added nothing to the check.
  const bool complete = ExpandedPosition == entry.Length;
  // complete is taken first because FinishReadChain destroys the chain in every case; the result
  // is 0 only when the entry was fully read and its check matches.
  const bool matches = FinishReadChain(entry);
  return complete && matches ? 0 : 1;
}

// Expands the entry chunk by chunk into a memory file and verifies it. It then leaves MemoryCopy
// at position 0, and Read serves from it from then on. The length is cut to 32 bits, and
// OpenEntryForReading refuses larger entries in this mode.
int EKURAArchive::LoadIntoMemory(const EFileEntry& entry) {
  const auto total = static_cast<std::uint32_t>(entry.Length);
  std::unique_ptr<EMemoryFile> memory(new EMemoryFile);
  if (!memory) {
    DestroyReadChain();
    return 1;
  }
  memory->Create(total);
  std::uint8_t chunk[LoadChunkSize];
  for (std::uint32_t done = 0; done < total;) {
    const std::uint32_t n = total - done < LoadChunkSize ? total - done : LoadChunkSize;
    std::uint32_t got = 0;
    // A chain may deliver less than asked, so reading repeats until the chunk is full; a zero read
    // before then means the data ended early, and the load fails.
    while (got < n) {
      const std::uint32_t more = ReadChain(chunk + got, n - got);
      if (more == 0) break;
      got += more;
    }
    if (got < n || memory->Write(chunk, n) != n) {
      DestroyReadChain();
      return 1;
    }
    // The check is folded only after the chunk is whole and written, so it covers exactly the
    // bytes kept in memory.
    if (!CRCStream) FoldIntoCheck(chunk, n);
    done += n;
    // A nonzero value from OnProgress, which returns 0 in this class, stops the load and is passed
    // on as the result.
    if (const int stop = OnProgress(done, total)) {
      DestroyReadChain();
      return stop;
    }
  }
  // FinishReadChain destroys the chain on both outcomes, so this failure path needs no cleanup of
  // its own.
  if (!FinishReadChain(entry)) return 1;
  memory->Seek(0, seekBegin);
  MemoryCopy = std::move(memory);
  ExpandedPosition = 0;
  return 0;
}

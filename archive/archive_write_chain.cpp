// The write chains of the encoded entry types: built when an entry of a
// level being written is opened, fed by Write, finished by CloseFile.
#include "archive/archive.h"
#include "archive/crc32.h"
#include "core/little_endian.h"
#include "archive/simple_crypt32.h"
#include "codec/encode_bit_stream.h"
#include "codec/encode_context.h"
#include "codec/skl_encode_context.h"
#include "core/string.h"
#include "files/osl_file_interface.h"

namespace {

// Must equal the reading side's layout, since the trailing check and the extra data are read back
// at these sizes and offsets.
constexpr std::uint32_t CheckSize = 4;
constexpr std::uint32_t ExtraCRCOffset = 0;
constexpr std::uint32_t ExtraMultiplierOffset = 4;

// Returns null for an encoder that cannot be made or reports itself invalid.
std::unique_ptr<EKURAEncodeContext> NewEncodeContext() {
  std::unique_ptr<EKURAEncodeContext> context(new EKURAEncodeContext(EncodeBufferSize));
  if (context && !context->IsValid()) context.reset();
  return context;
}

}  // namespace

// Any of these outer objects means Write and CloseFile must go through the chain instead of the
// raw record.
bool EKURAArchive::HasWriteChain() const { return VUZEREncoder || CipherEncoder || CRCOutStream; }

// Raw entries need no chain and return true, so Write goes straight to the record. The cipher is
// built first so the VUZER-I encoder can write into it.
bool EKURAArchive::BuildWriteChain(EFileEntry& entry, const char* password) {
  const std::uint32_t type = entry.EncodeType;
  if (type == EncodeRaw) return true;
  if (type & EncodeCRCCheckedBit) return BuildWordCipherWriteChain(entry, password);

  OSLFileObject* file = GetFile();
  if (type == EncodeBshfCrypt || type == EncodeVUZERCrypt) {
    CipherEncoder = NewEncodeContext();
    if (!CipherEncoder) return false;
    CipherEncoder->SetDestinationFile(file);
    if (!CipherEncoder->InitCipherEncoding(password)) return false;
  }
  if (type == EncodeVUZERCode || type == EncodeVUZERCrypt) {
    VUZEREncoder = NewEncodeContext();
    if (!VUZEREncoder) return false;
    if (CipherEncoder) {
      VUZEREncoder->SetDestinationContext(CipherEncoder.get());
    } else {
      VUZEREncoder->SetDestinationFile(file);
    }
    if (!VUZEREncoder->InitVUZEREncoding(EntrySearchFlags)) return false;
  }
  return VUZEREncoder || CipherEncoder;
}

bool EKURAArchive::BuildWordCipherWriteChain(EFileEntry& entry, const char* password) {
  // Room for the CRC-32 and the stored multiplier. Longer extra data keeps
  // its length, so that the directory record keeps its size when the level
  // is rewritten.
  if (entry.ExtraLength < EncodeCRCExtraLength || !entry.ExtraData) {
    // Only the length is given here. The multiplier is stored below, and the CRC is stored in
    // FinishWriteChain.
    if (!entry.SetExtraData(nullptr, EncodeCRCExtraLength)) return false;
  }
  SinkInterface.reset(new SOSLFileInterface(GetFile()));
  if (!SinkInterface) return false;
  EncryptStream.reset(new EKURA::SKLEncrypt32OutputStream(SinkInterface.get()));
  if (!EncryptStream) return false;
  const EWideString key(password ? password : "");
  EncryptStream->SetKey(key.GetText());
  // The multiplier generated for this entry is kept in the extra data so that the read side can
  // pass it to SetMultiplier.
  le::Store32(entry.ExtraData.get() + ExtraMultiplierOffset, EncryptStream->GenerateMultiplier());

  OSystem::SOutputStream* first = EncryptStream.get();
  if (entry.EncodeType == EncodeVUZERCrypt32) {
    EncodeBitStream.reset(new EKURA::SKLEncodeBitStream(EncryptStream.get(), EncodeBufferSize));
    if (!EncodeBitStream || !EncodeBitStream->IsValid()) return false;
    SKLEncoder.reset(new EKURA::SKLVUZEREncodeContext(EncodeBitStream.get()));
    if (!SKLEncoder || !SKLEncoder->InitVUZEREncoding(EntrySearchFlags)) return false;
    first = SKLEncoder.get();
  }
  // The CRC stream is where Write enters, so its CRC covers the uncompressed bytes, as the
  // reader's check expects.
  CRCOutStream.reset(new ZededuZU::CRC32OutputStream(first));
  return CRCOutStream != nullptr;
}

void EKURAArchive::DestroyWriteChain() {
  // Objects are reset from the writing end toward the file, so each one goes before its
  // destination.
  CRCOutStream.reset();
  SKLEncoder.reset();
  EncodeBitStream.reset();
  EncryptStream.reset();
  SinkInterface.reset();
  VUZEREncoder.reset();
  CipherEncoder.reset();
}

std::uint32_t EKURAArchive::WriteChain(const void* bytes, std::uint32_t count) {
  std::uint32_t done = 0;
  if (CRCOutStream) {
    done = CRCOutStream->Write(bytes, count);
  } else {
    // Without a CRC stream this is a context chain; CipherEncoder is used alone only when no VUZER
    // encoder exists, as for bshf_crypt. ExpandedPosition counts input bytes, which
    // CloseWrittenEntry stores as the entry's Length.
    done = VUZEREncoder ? VUZEREncoder->EncodeVUZER(bytes, count) : CipherEncoder->EncodeCipherBlocks(bytes, count);
    FoldIntoCheck(bytes, done);
  }
  ExpandedPosition += done;
  return done;
}

// Ends every encoder (compression before enciphering, so that the last
// code reaches the cipher) and stores the check; destroys the chain.
bool EKURAArchive::FinishWriteChain(EFileEntry& entry) {
  // ok keeps the first failure, but every finish step still runs so each encoder passes on its
  // last bytes.
  bool ok = true;
  if (SKLEncoder) ok = SKLEncoder->FinishVUZER() && ok;
  if (VUZEREncoder) ok = VUZEREncoder->FinishVUZER() && ok;
  if (CipherEncoder) ok = CipherEncoder->FinishCipherBlocks() && ok;
  if (EncryptStream) ok = EncryptStream->Flush() && ok;
  if (CRCOutStream) {
    // The CRC goes into the extra data, which is kept with the entry, while context chains append
    // their XOR check to the record instead.
    le::Store32(entry.ExtraData.get() + ExtraCRCOffset, CRCOutStream->GetCRC32());
  } else {
    ok = ERCFile::Write(CheckBytes, CheckSize) == CheckSize && ok;
  }
  DestroyWriteChain();
  return ok;
}

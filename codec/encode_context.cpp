/*
 * Implements the older encode context. Encoded bytes collect in Bits.Buffer and leave through
 * WriteNextData, either to a file or into a downstream context's EncodeBytes. Each Init resets its
 * mode's state and stores the matching encode and finish operations. A stream is complete only
 * after its finish operation has run, because partial blocks and buffered bytes stay behind until
 * then.
 */
#include "codec/encode_context.h"

#include <cstring>

#include "codec/cipher_key.h"
#include "codec/file_access.h"
#include "codec/trace.h"
#include "codec/vuzer_encoder.h"
#include "core/heap.h"

OSL_IMPLEMENT_CLASS(EKURAEncodeContext, OSLObject, "EKURAEncodeContext")

namespace {
constexpr char WriteNextDataWarning[] = "警告：WriteNextData 関数がオーバーライドされていません。\n";
}  // namespace

EKURAEncodeContext::EKURAEncodeContext(std::uint32_t bufferSize) {
  // Zero becomes 4 and other sizes round up to a multiple of 4, e.g. 16385 becomes 16388.
  Bits.WriteSize = bufferSize == 0 ? 4 : (bufferSize + 3u) & ~3u;
  // A null buffer makes both Init calls return false.
  Bits.Buffer = static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, Bits.WriteSize, 0));
}

EKURAEncodeContext::~EKURAEncodeContext() { oslHeapFree(nullptr, Bits.Buffer, 0); }

// Setting one destination clears the other.
void EKURAEncodeContext::SetDestinationFile(OSLFileObject* file) {
  DestinationFile = file;
  DestinationContext = nullptr;
}

void EKURAEncodeContext::SetDestinationContext(EKURAEncodeContext* context) {
  DestinationContext = context;
  DestinationFile = nullptr;
}

std::uint32_t EKURAEncodeContext::WriteNextData(const void* bytes, std::uint32_t count) {
  if (DestinationFile) return ekuraWriteFile(DestinationFile, bytes, count);
  if (DestinationContext) {
    if (!DestinationContext->EncodeBytes) return 0;
    // Chaining example: a VUZER-I context's full buffers enter a cipher context here.
    return (DestinationContext->*(DestinationContext->EncodeBytes))(bytes, count);
  }
  ekuraTrace(WriteNextDataWarning);
  return 0;
}

bool EKURAEncodeContext::WriteOut(const std::uint8_t* bytes, std::uint32_t count) {
  // A short write counts as failure.
  return WriteNextData(bytes, count) >= count;
}

bool EKURAEncodeContext::PutBits(std::uint32_t a, int b) {
  return Bits.PutBits(a, b, [this](const std::uint8_t* p, std::uint32_t n) { return WriteOut(p, n); });
}

bool EKURAEncodeContext::FlushBits() {
  return Bits.FlushBits([this](const std::uint8_t* p, std::uint32_t n) { return WriteOut(p, n); });
}

bool EKURAEncodeContext::InitVUZEREncoding(std::uint32_t searchFlags) {
  if (!Bits.Buffer) return false;
  // The tables are created once and reused across streams.
  if (!VUZER) VUZER.reset(vuzerCreateState());
  if (!SequenceIndex) SequenceIndex.reset(vuzerCreateSequenceIndex());
  if (!SymbolPositions) SymbolPositions.reset(vuzerCreateSymbolPositions());
  if (!ContextCache) ContextCache.reset(vuzerCreateContextCache());
  if (!VUZER || !SequenceIndex || !SymbolPositions || !ContextCache) return false;
  VUZER->Reset();
  SequenceIndex->Reset();
  // This reset takes the model as an argument, so the model is reset first.
  SymbolPositions->Reset(*VUZER);
  ContextCache->Reset();
  Coder.Start();
  // The bit register and buffer are cleared so that leftovers from an earlier stream are not
  // written in front of this one.
  Bits.BitCount = 0;
  Bits.BitRegister = 0;
  Bits.BytesUsed = 0;
  SearchFlags = searchFlags;
  EncodeBytes = &EKURAEncodeContext::EncodeVUZER;
  FinishBytes = &EKURAEncodeContext::FinishVUZER;
  return true;
}

std::uint32_t EKURAEncodeContext::EncodeVUZER(const void* bytes, std::uint32_t count) {
  if (!VUZER || !SymbolPositions || !ContextCache || !Bits.Buffer) return 0;
  return vuzer::Encode(*VUZER, SequenceIndex.get(), *SymbolPositions, *ContextCache, Coder, *this, SearchFlags, static_cast<const std::uint8_t*>(bytes), count);
}

bool EKURAEncodeContext::FinishVUZER() {
  if (!VUZER || !Bits.Buffer) return false;
  return Coder.Finish(*this);
}

bool EKURAEncodeContext::InitCipherEncoding(const char* passPhrase) {
  if (!Bits.Buffer) return false;
  if (!Cipher) Cipher.reset(new EBshfBuffer);
  if (!Cipher) return false;
  if (!ekuraPrepareCipherKey(Cipher->KeyText, passPhrase)) return false;
  Cipher->KeyOffset = 0;
  BlockFill = 0;
  // Cipher mode copies whole bytes into Bits.Buffer and bypasses the bit register, so only
  // BytesUsed needs resetting.
  Bits.BytesUsed = 0;
  EncodeBytes = &EKURAEncodeContext::EncodeCipherBlocks;
  FinishBytes = &EKURAEncodeContext::FinishCipherBlocks;
  return true;
}

// Enciphers the gathered block into the buffer, writing the buffer out
// whenever it fills.
bool EKURAEncodeContext::EncipherGathered() {
  Cipher->EncipherBlock();
  BlockFill = 0;
  for (std::uint32_t i = 0; i < EBshfBuffer::BlockSize;) {
    // A block may straddle two buffers. With WriteSize 20, 20 bytes fill and flush the buffer,
    // then the other 12 start the next one.
    std::uint32_t take = Bits.WriteSize - Bits.BytesUsed;
    if (take > EBshfBuffer::BlockSize - i) take = EBshfBuffer::BlockSize - i;
    std::memcpy(Bits.Buffer + Bits.BytesUsed, Cipher->OutputBlock + i, take);
    Bits.BytesUsed += take;
    i += take;
    if (Bits.BytesUsed >= Bits.WriteSize) {
      const std::uint32_t n = Bits.BytesUsed;
      // BytesUsed is cleared before the write, so after a failure the buffer counts as empty.
      Bits.BytesUsed = 0;
      if (!WriteOut(Bits.Buffer, n)) return false;
    }
  }
  return true;
}

std::uint32_t EKURAEncodeContext::EncodeCipherBlocks(const void* bytes, std::uint32_t count) {
  if (!Cipher || !Bits.Buffer) return 0;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  for (std::uint32_t i = 0; i < count;) {
    std::uint32_t take = EBshfBuffer::BlockSize - BlockFill;
    if (take > count - i) take = count - i;
    std::memcpy(Cipher->InputBlock + BlockFill, in + i, take);
    BlockFill += take;
    i += take;
    // On failure the count returned includes the block whose write failed.
    if (BlockFill == EBshfBuffer::BlockSize && !EncipherGathered()) return i;
  }
  return count;
}

bool EKURAEncodeContext::FinishCipherBlocks() {
  if (!Cipher || !Bits.Buffer) return false;
  if (BlockFill > 0) {
    // The final partial block is zero-filled to 32 bytes. DecodeCipherBlocks returns whole blocks,
    // so these zeros come back as data.
    std::memset(Cipher->InputBlock + BlockFill, 0, EBshfBuffer::BlockSize - BlockFill);
    if (!EncipherGathered()) return false;
  }
  const std::uint32_t n = Bits.BytesUsed;
  Bits.BytesUsed = 0;
  // An empty buffer skips the write.
  return n == 0 || WriteOut(Bits.Buffer, n);
}

/*
 * Implements the older decode context. ReadNextData pulls raw bytes from a file or from an
 * upstream context's current decode operation, and feeds the inherited bit reader. DecodeIndex
 * runs the arithmetic decoder over that reader. Each Init call picks the operation stored in
 * DecodeBytes, which is how a downstream context reaches this one. The source must be set before
 * InitVUZERDecoding, because that call already reads 32 bits.
 */
#include "codec/decode_context.h"

#include <cstring>

#include "codec/cipher_key.h"
#include "codec/file_access.h"
#include "codec/trace.h"
#include "codec/vuzer_decoder.h"

OSL_IMPLEMENT_CLASS(EKURADecodeContext, OSLObject, "EKURADecodeContext")

namespace {

constexpr char ReadNextDataWarning[] = "警告：ReadNextData 関数がオーバーライドされていません。\n";

// The argument must be nonzero, since __builtin_clz(0) is undefined; the only caller checks
// newRange != 0 first.
int HighestBit(std::uint32_t v) { return 31 - __builtin_clz(v); }

}  // namespace

// Setting one source clears the other, so ReadNextData always sees at most one.
void EKURADecodeContext::SetSourceFile(OSLFileObject* file) {
  SourceFile = file;
  SourceContext = nullptr;
}

void EKURADecodeContext::SetSourceContext(EKURADecodeContext* context) {
  SourceContext = context;
  SourceFile = nullptr;
}

std::uint32_t EKURADecodeContext::ReadNextData(void* destination, std::uint32_t count) {
  if (SourceFile) return ekuraReadFile(SourceFile, destination, count);
  if (SourceContext) {
    if (!SourceContext->DecodeBytes) return 0;
    // The upstream context decodes its own input straight into this caller's buffer, for example
    // cipher blocks feeding a VUZER-I context.
    return (SourceContext->*(SourceContext->DecodeBytes))(destination, count);
  }
  ekuraTrace(ReadNextDataWarning);
  return 0;
}

// The older generation's end-of-input rule: bits that are not all there
// are not taken at all.
bool EKURADecodeContext::TakeBitsOrNone(int n, std::uint32_t* bits) {
  // TakeBits may consume part of a request before the input runs out; restoring both registers
  // makes a failed take leave no trace.
  const std::int32_t savedCount = BitCount;
  const std::uint32_t savedRegister = BitRegister;
  if (TakeBits(n, bits) == n) return true;
  BitCount = savedCount;
  BitRegister = savedRegister;
  return false;
}

std::uint32_t EKURADecodeContext::ReadBits(int n) {
  std::uint32_t bits = 0;
  // A failure gives 0, which cannot be told apart from 32 real zero bits.
  return TakeBitsOrNone(n, &bits) ? bits : 0;
}

int EKURADecodeContext::DecodeIndex(EKURASymbolModel& model) {
  const std::uint32_t total = model.TotalCount;
  const std::uint32_t range = RangeRegister;
  if (range == 0 || total == 0) return -1;
  // This scales the value into count space. With total 257, range 0xFFFF and value 0x8000, acc =
  // 8421376 / 65535 = 128.
  std::uint32_t acc = (ValueRegister * total) / range;
  // The refill is required even when no renormalisation follows, so a decode fails once both the
  // register and the input are empty.
  if (BitCount == 0 && !LoadWord()) return -1;

  std::uint32_t cum = 0;
  std::uint32_t i = 0;
  // The loop stops at the first entry whose count exceeds what is left of acc. Running past
  // SymbolCount means acc reached the total, which is reported as -1.
  while (acc >= model.Symbols[i].Occurrence) {
    acc -= model.Symbols[i].Occurrence;
    cum += model.Symbols[i].Occurrence;
    if (++i >= model.SymbolCount) return -1;
  }
  // The new range rounds down and low rounds up. Continuing the example (index 128, count 1):
  // newRange = 65535 / 257 = 255, low = 8388480 / 257 = 32640, and value = 32768 - 32640 = 128.
  std::uint32_t newRange = (range * model.Symbols[i].Occurrence) / total;
  const std::uint32_t product = range * cum;
  const std::uint32_t low = product / total + (product % total != 0 ? 1 : 0);
  std::uint32_t value = ValueRegister - low;
  if (newRange == 0 || newRange > 0xFFFF) return -1;

  // The shift puts the range's top bit at bit 15. For 255 the shift is 8, giving a range of 65280
  // and value (128 << 8) | next 8 bits.
  const int shift = 15 - HighestBit(newRange);
  if (shift > 0) {
    std::uint32_t bits;
    if (!TakeBitsOrNone(shift, &bits)) return -1;
    value = (value << shift) | bits;
    newRange <<= shift;
  }
  RangeRegister = newRange;
  ValueRegister = value;
  return static_cast<int>(i);
}

bool EKURADecodeContext::InitVUZERDecoding() {
  // The model is allocated once and reused; every init resets it.
  if (!VUZER) VUZER.reset(vuzerCreateState());
  if (!VUZER) return false;
  VUZER->Reset();
  ValueRegister = ReadBits(32);
  RangeRegister = 0xFFFF;
  // A downstream context reaches DecodeVUZER through its ReadNextData.
  DecodeBytes = &EKURADecodeContext::DecodeVUZER;
  return true;
}

std::uint32_t EKURADecodeContext::DecodeVUZER(void* destination, std::uint32_t count) {
  if (!VUZER || !Buffer) return 0;
  return vuzer::Decode(*VUZER, *this, static_cast<std::uint8_t*>(destination), count);
}

bool EKURADecodeContext::InitCipherDecoding(const char* passPhrase) {
  if (!Cipher) Cipher.reset(new EBshfBuffer);
  if (!Cipher) return false;
  if (!ekuraPrepareCipherKey(Cipher->KeyText, passPhrase)) return false;
  Cipher->KeyOffset = 0;
  // A full position forces the first DecodeCipherBlocks call to decipher a fresh block before
  // copying anything.
  BlockPosition = EBshfBuffer::BlockSize;
  DecodeBytes = &EKURADecodeContext::DecodeCipherBlocks;
  return true;
}

// Reads the byte buffer directly, 32 bytes a block, and not through the bit
// reader: cipher text is bytes, not words, and a zero fill would add bytes
// to it.
std::uint32_t EKURADecodeContext::DecodeCipherBlocks(void* destination, std::uint32_t count) {
  if (!Cipher || !Buffer) return 0;
  auto* out = static_cast<std::uint8_t*>(destination);
  for (std::uint32_t i = 0; i < count;) {
    if (BlockPosition >= EBshfBuffer::BlockSize) {
      std::uint32_t gathered = 0;
      // One block may span several refills of the byte buffer.
      while (gathered < EBshfBuffer::BlockSize) {
        if (BytesLeft <= 0) {
          std::uint32_t n = ReadNextData(Buffer, ReadSize);
          if (n == 0) return i;  // the bytes of an unfinished block are dropped
          ReadPointer = Buffer;
          // The count is clamped in case the source reports more than was asked.
          BytesLeft = static_cast<std::int32_t>(n > ReadSize ? ReadSize : n);
        }
        std::uint32_t take = EBshfBuffer::BlockSize - gathered;
        if (take > static_cast<std::uint32_t>(BytesLeft)) take = static_cast<std::uint32_t>(BytesLeft);
        std::memcpy(Cipher->InputBlock + gathered, ReadPointer, take);
        ReadPointer += take;
        BytesLeft -= static_cast<std::int32_t>(take);
        gathered += take;
      }
      Cipher->DecipherBlock();
      BlockPosition = 0;
    }
    // BlockPosition persists across calls, so a short request resumes in the middle of the
    // deciphered block.
    std::uint32_t take = EBshfBuffer::BlockSize - BlockPosition;
    if (take > count - i) take = count - i;
    std::memcpy(out + i, Cipher->OutputBlock + BlockPosition, take);
    BlockPosition += take;
    i += take;
  }
  return count;
}

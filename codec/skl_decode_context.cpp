#include "codec/skl_decode_context.h"

#include <bit>

#include "codec/vuzer_decoder.h"

namespace EKURA {

OSL_IMPLEMENT_CLASS(SKLAbstractDecodeContext, OSystem::SInputStream, "EKURA::SKLAbstractDecodeContext")
OSL_IMPLEMENT_CLASS(SKLKURADecodeContext, SKLAbstractDecodeContext, "EKURA::SKLKURADecodeContext")

void SKLKURADecodeContext::InitArithmeticDecoder() {
  RangeRegister = 0xFFFF;
  PaddingBits = 0;
  std::uint32_t value = 0;
  if (BitStream) BitStream->TakeBits(32, &value);  // fewer, right-aligned, at an early end
  ValueRegister = value;
}

// Past the end of the input the newer generation reads zero bits, a bounded
// number over the stream's life, where the older one fails the decode: the
// generations' one difference at the end of a stream, kept on purpose. The
// first of these bits has just been sought in vain; each further one is
// sought again, as a bit at a time would.
bool SKLKURADecodeContext::TakeBitsPastTheEnd(int n) {
  for (int k = 0; k < n; ++k) {
    std::uint32_t bit = 0;
    if (k == 0 || BitStream->TakeBits(1, &bit) == 0) {
      if (++PaddingBits > MaxPaddingBits) return false;
      bit = 0;
    }
    ValueRegister = (ValueRegister << 1) + bit;
    RangeRegister <<= 1;
  }
  return true;
}

int SKLKURADecodeContext::DecodeIndex(EKURASymbolModel& model) {
  const std::uint32_t total = model.TotalCount;
  if (RangeRegister == 0 || total == 0 || !BitStream) return -1;
  std::uint16_t acc = static_cast<std::uint16_t>((total * ValueRegister) / RangeRegister);
  std::uint16_t cum = 0;
  std::uint32_t i = 0;
  while (acc >= model.Symbols[i].Occurrence) {
    acc = static_cast<std::uint16_t>(acc - model.Symbols[i].Occurrence);
    cum = static_cast<std::uint16_t>(cum + model.Symbols[i].Occurrence);
    if (++i >= model.SymbolCount) return -1;
  }
  const std::uint32_t low = (cum * RangeRegister + total - 1) / total;
  ValueRegister -= low;
  RangeRegister = (model.Symbols[i].Occurrence * RangeRegister) / total;
  if (RangeRegister == 0 || RangeRegister > 0xFFFF) return -1;
  // Renormalise: the bits the range lacks, at once while the input lasts.
  const int shift = std::countl_zero(RangeRegister) - 16;  // RangeRegister is 1..0xFFFF
  if (shift > 0) {
    std::uint32_t bits;
    const int got = BitStream->TakeBits(shift, &bits);
    ValueRegister = (ValueRegister << got) + bits;
    RangeRegister <<= got;
    if (got < shift && !TakeBitsPastTheEnd(shift - got)) return -1;
  }
  ValueRegister &= 0xFFFF;
  return static_cast<int>(i);
}

}  // namespace EKURA

OSL_IMPLEMENT_CLASS(SKLVUZERDecodeContext, EKURA::SKLKURADecodeContext, "SKLVUZERDecodeContext")

bool SKLVUZERDecodeContext::InitVUZERDecoding() {
  if (!VUZER) VUZER.reset(vuzerCreateState());
  if (!VUZER) return false;
  VUZER->Reset();
  InitArithmeticDecoder();
  return true;
}

std::uint32_t SKLVUZERDecodeContext::DecodeVUZER(void* destination, std::uint32_t count) {
  if (!VUZER || !BitStream) return 0;
  return vuzer::Decode(*VUZER, *this, static_cast<std::uint8_t*>(destination), count);
}

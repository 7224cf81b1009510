#include "codec/skl_decode_context.h"

#include "codec/vuzer_decoder.h"

namespace EKURA {

OSL_IMPLEMENT_CLASS(SKLAbstractDecodeContext, OSystem::SInputStream, "EKURA::SKLAbstractDecodeContext")
OSL_IMPLEMENT_CLASS(SKLKURADecodeContext, SKLAbstractDecodeContext, "EKURA::SKLKURADecodeContext")

void SKLKURADecodeContext::InitArithmeticDecoder() {
  RangeRegister = 0xFFFF;
  PaddingBits = 0;
  std::uint32_t value = 0;
  for (int wanted = 32; wanted > 0 && BitStream;) {
    if (BitStream->BitCount == 0 && !BitStream->FillBitRegister()) break;
    const int k = wanted < BitStream->BitCount ? wanted : BitStream->BitCount;
    if (k == 32) {
      value = BitStream->BitRegister;
      BitStream->BitRegister = 0;
    } else {
      value = (value << k) | (BitStream->BitRegister >> (32 - k));
      BitStream->BitRegister <<= k;
    }
    BitStream->BitCount -= k;
    wanted -= k;
  }
  ValueRegister = value;
}

bool SKLKURADecodeContext::TakeBit(std::uint32_t* bit) {
  SKLDecodeBitStream* s = BitStream;
  if (s->BitCount == 0 && !s->FillBitRegister()) {
    if (++PaddingBits > MaxPaddingBits) return false;
    *bit = 0;
    return true;
  }
  *bit = s->BitRegister >> 31;
  s->BitRegister <<= 1;
  s->BitCount -= 1;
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
  while (!(RangeRegister & 0x8000)) {
    std::uint32_t bit;
    if (!TakeBit(&bit)) return -1;
    ValueRegister = (ValueRegister << 1) + bit;
    RangeRegister <<= 1;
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

#include "codec/bshf_buffer.h"

#include <cstring>

OSL_IMPLEMENT_CLASS(EBshfBuffer, OSLObject, "EBshfBuffer")

namespace {

// Bit position p (0..255) is bit 0x80 >> (p mod 8) of byte p / 8.
constexpr std::uint8_t MaskOf(std::uint8_t p) { return static_cast<std::uint8_t>(0x80u >> (p & 7)); }

}  // namespace

void EBshfBuffer::DecipherBlock() { Walk(true); }
void EBshfBuffer::EncipherBlock() { Walk(false); }

// Both directions walk the same 256 positions; the running position p is
// kept as byte * 8 + bit, so moving to "the same bit of the next byte" is
// p + 8 and all arithmetic wraps at 256 on its own.
void EBshfBuffer::Walk(bool decipher) {
  const auto* key = reinterpret_cast<const std::uint8_t*>(KeyText.GetBuffer());
  const std::int32_t length = static_cast<std::int32_t>(KeyText.GetLength());
  if (!key || length <= 0) return;  // an unprepared cipher has nothing to walk with
  std::int32_t k = KeyOffset;
  if (k < 0 || k >= length) k = 0;
  KeyOffset = (k + 1 >= length) ? 0 : k + 1;

  std::memset(OutputBlock, 0, sizeof OutputBlock);
  std::memset(UsedBits, 0, sizeof UsedBits);
  std::uint8_t p = 0;
  for (int i = 0; i < 256; ++i) {
    p = static_cast<std::uint8_t>(p + key[k]);
    if (++k == length) k = 0;
    while (UsedBits[p >> 3] == 0xFF) p = static_cast<std::uint8_t>(p + 8);
    // Past the least significant bit the scan resumes two bytes further on:
    // p + 1 reaches the next byte's top bit, 8 more the one after it.
    while (UsedBits[p >> 3] & MaskOf(p)) p = static_cast<std::uint8_t>(p + ((p & 7) == 7 ? 9 : 1));
    UsedBits[p >> 3] |= MaskOf(p);

    const std::uint8_t iByte = static_cast<std::uint8_t>(i >> 3);
    const std::uint8_t iMask = MaskOf(static_cast<std::uint8_t>(i));
    if (decipher) {
      if (InputBlock[iByte] & iMask) OutputBlock[p >> 3] |= MaskOf(p);
    } else {
      if (InputBlock[p >> 3] & MaskOf(p)) OutputBlock[iByte] |= iMask;
    }
  }
}

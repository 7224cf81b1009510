/*
 * Index carries the check position between calls, so data may be folded in pieces of any size; the
 * mask wraps because Size is a power of two.
 */
#include "archive/entry_check.h"

#include <cstring>

void EntryCheck::Fold(const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t index = Index;
  for (std::uint32_t i = 0; i < count; ++i) {
    Bytes[index] ^= p[i];
    index = (index + 1) & (Size - 1);
  }
  Index = index;
}

bool EntryCheck::Matches(const std::uint8_t* stored) const { return std::memcmp(stored, Bytes, Size) == 0; }

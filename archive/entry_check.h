// The 4-byte XOR check of the context-chain entry types: byte k of the
// expanded data is XORed into check byte k mod 4, starting from zeros. The
// writer stores it after the code; the reader compares it with those bytes.
#pragma once

#include <cstdint>

class EntryCheck {
public:
  static constexpr std::uint32_t Size = 4;

  // Folds the next `count` expanded bytes into the check.
  void Fold(const void* bytes, std::uint32_t count);
  // The check of every byte folded so far.
  const std::uint8_t* GetBytes() const { return Bytes; }
  // Whether `stored` (Size bytes) equals the check.
  bool Matches(const std::uint8_t* stored) const;

private:
  std::uint8_t Bytes[Size] = {};
  std::uint32_t Index = 0;  // the check byte the next data byte goes into
};

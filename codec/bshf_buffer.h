// The bit-shuffle block cipher: each 32-byte block's 256 bits are scattered
// over (deciphering) or gathered from (enciphering) a walk of bit positions
// driven by the key text, starting one key byte later for every block.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "core/string.h"

class EBshfBuffer : public OSLObject {
  OSL_DECLARE_CLASS()
public:
  static constexpr int BlockSize = 32;

  // InputBlock (enciphered) -> OutputBlock (plain); advances KeyOffset.
  void DecipherBlock();
  // InputBlock (plain) -> OutputBlock (enciphered); advances KeyOffset.
  void EncipherBlock();

  EString KeyText;               // the prepared pass phrase, at least 32 bytes
  std::int32_t KeyOffset = 0;  // where the next block's walk starts in KeyText
  std::uint8_t OutputBlock[BlockSize] = {};
  std::uint8_t InputBlock[BlockSize] = {};
  std::uint8_t UsedBits[BlockSize] = {};  // one flag per bit position, per operation

private:
  void Walk(bool decipher);
};

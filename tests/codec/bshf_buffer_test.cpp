#include "codec/bshf_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "support/codec_streams.h"

namespace {

void SetKey(EBshfBuffer& cipher, const Bytes& key) {
  cipher.KeyText.Assign(reinterpret_cast<const char*>(key.data()), static_cast<std::uint32_t>(key.size()));
  ASSERT_EQ(cipher.KeyText.GetLength(), key.size());
  cipher.KeyOffset = 0;
}

Bytes KeyOf(std::initializer_list<std::uint8_t> head) {
  Bytes key(32, 0);
  std::copy(head.begin(), head.end(), key.begin());
  return key;
}

// The output of deciphering a block whose only set bit is position i.
Bytes DecipherBit(EBshfBuffer& cipher, int i, std::int32_t offset) {
  std::memset(cipher.InputBlock, 0, 32);
  cipher.InputBlock[i / 8] = static_cast<std::uint8_t>(0x80 >> (i % 8));
  cipher.KeyOffset = offset;
  cipher.DecipherBlock();
  return Bytes(cipher.OutputBlock, cipher.OutputBlock + 32);
}

TEST(BshfBuffer, WalkPositionsForHandCheckedKeys) {
  struct Case {
    Bytes Key;
    int Bit;
    int Byte;
    std::uint8_t Mask;
  };
  const Case cases[] = {
      {KeyOf({}), 0, 0, 0x80},      // zero key: the walk steps from the last position
      {KeyOf({}), 7, 0, 0x01},
      {KeyOf({}), 8, 1, 0x01},      // byte 0 full: the same bit of the next byte
      {KeyOf({}), 9, 3, 0x80},      // taken, and past the lowest bit: two bytes on
      {KeyOf({7}), 0, 0, 0x01},     // p = 7: the lowest bit of byte 0
      {KeyOf({7}), 1, 2, 0x80},     // taken: past the lowest bit, two bytes on
      {KeyOf({7}), 2, 2, 0x40},
      {KeyOf({8, 8}), 1, 2, 0x80},  // p = 8, 16
  };
  for (const Case& c : cases) {
    EBshfBuffer cipher;
    SetKey(cipher, c.Key);
    Bytes expected(32, 0);
    expected[c.Byte] = c.Mask;
    EXPECT_EQ(DecipherBit(cipher, c.Bit, 0), expected) << "bit " << c.Bit;
  }
}

TEST(BshfBuffer, EveryWalkIsAPermutationOfTheBlock) {
  EBshfBuffer cipher;
  SetKey(cipher, RandomBytes(40, 11));
  for (std::int32_t offset : {0, 17, 39}) {
    std::set<Bytes> seen;
    for (int i = 0; i < 256; ++i) {
      const Bytes out = DecipherBit(cipher, i, offset);
      int bits = 0;
      for (std::uint8_t b : out) bits += __builtin_popcount(b);
      EXPECT_EQ(bits, 1);
      seen.insert(out);
    }
    EXPECT_EQ(seen.size(), 256u);
  }
}

TEST(BshfBuffer, EncipherAndDecipherAreInverseAtTheSameOffset) {
  EBshfBuffer cipher;
  SetKey(cipher, RandomBytes(32, 12));
  const Bytes plain = RandomBytes(64, 13);
  Bytes enciphered;
  for (int block = 0; block < 2; ++block) {
    std::memcpy(cipher.InputBlock, plain.data() + 32 * block, 32);
    cipher.EncipherBlock();
    enciphered.insert(enciphered.end(), cipher.OutputBlock, cipher.OutputBlock + 32);
  }
  EXPECT_EQ(cipher.KeyOffset, 2);
  cipher.KeyOffset = 0;
  Bytes deciphered;
  for (int block = 0; block < 2; ++block) {
    std::memcpy(cipher.InputBlock, enciphered.data() + 32 * block, 32);
    cipher.DecipherBlock();
    deciphered.insert(deciphered.end(), cipher.OutputBlock, cipher.OutputBlock + 32);
  }
  EXPECT_EQ(deciphered, plain);
  // The second block's walk starts one key byte later: deciphering it at
  // offset 0 does not restore it.
  cipher.KeyOffset = 0;
  std::memcpy(cipher.InputBlock, enciphered.data() + 32, 32);
  cipher.DecipherBlock();
  EXPECT_NE(Bytes(cipher.OutputBlock, cipher.OutputBlock + 32), Bytes(plain.begin() + 32, plain.end()));
}

TEST(BshfBuffer, UniformBlocksStayUniform) {
  EBshfBuffer cipher;
  SetKey(cipher, RandomBytes(32, 14));
  for (std::uint8_t fill : {0x00, 0xFF}) {
    std::memset(cipher.InputBlock, fill, 32);
    cipher.EncipherBlock();
    EXPECT_EQ(Bytes(cipher.OutputBlock, cipher.OutputBlock + 32), Bytes(32, fill));
  }
}

TEST(BshfBuffer, KeyOffsetCyclesThroughA32ByteKey) {
  EBshfBuffer cipher;
  SetKey(cipher, RandomBytes(32, 15));
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(cipher.KeyOffset, i % 32);
    cipher.EncipherBlock();
  }
}

}  // namespace

// The bit reader both decoder generations share, against a plain model of
// its input: the bytes as big-endian words, zero-padded to a whole word.
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/codec_streams.h"

namespace {

// A reader over `Input`, with as small a buffer as the test asks for, so
// that takes cross refills.
class TestReader : public EKURABitReader<TestReader> {
public:
  TestReader(Bytes data, std::uint32_t chunk, std::uint32_t readSize)
      : EKURABitReader(readSize), Input(std::move(data), chunk) {}
  std::uint32_t ReadMore(std::uint8_t* destination, std::uint32_t count) { return Input.Read(destination, count); }
  MemoryInputStream Input;
};

// The model: every bit of the input, then zeros up to the next word.
std::string ModelBits(const Bytes& data) {
  std::string bits;
  for (std::uint8_t b : data)
    for (int i = 7; i >= 0; --i) bits += (b >> i & 1) ? '1' : '0';
  while (bits.size() % 32) bits += '0';
  return bits;
}

std::uint32_t Value(const std::string& bits) {
  std::uint32_t v = 0;
  for (char c : bits) v = v << 1 | (c == '1');
  return v;
}

TEST(BitReader, TakesTheModelsBitsAcrossWordsRefillsAndShortReads) {
  const int takes[] = {1, 7, 32, 3, 17, 32, 31, 2, 5, 32, 1, 11};
  for (std::size_t length : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 13u, 40u}) {
    const Bytes data = RandomBytes(length, static_cast<std::uint32_t>(length) + 1);
    const std::string model = ModelBits(data);
    for (std::uint32_t chunk : {1u, 3u, 0xFFFFFFFFu}) {
      for (std::uint32_t readSize : {1u, 8u, 64u}) {  // 1 is rounded up to 4
        SCOPED_TRACE(testing::Message() << "length " << length << " chunk " << chunk << " buffer " << readSize);
        TestReader reader(data, chunk, readSize);
        ASSERT_NE(reader.Buffer, nullptr);
        EXPECT_EQ(reader.ReadSize, readSize < 4 ? 4u : readSize);
        std::size_t at = 0;
        for (int round = 0; at < model.size() || round == 0; ++round) {
          const int n = takes[round % std::size(takes)];
          const std::size_t expected = std::min<std::size_t>(n, model.size() - at);
          std::uint32_t bits = 0xDEADBEEF;
          ASSERT_EQ(reader.TakeBits(n, &bits), static_cast<int>(expected)) << "at bit " << at;
          EXPECT_EQ(bits, Value(model.substr(at, expected))) << "at bit " << at;
          at += expected;
        }
        // The end stays the end, and nothing is left in the register.
        std::uint32_t bits = 1;
        EXPECT_EQ(reader.TakeBits(32, &bits), 0);
        EXPECT_EQ(bits, 0u);
        EXPECT_EQ(reader.BitCount, 0);
        EXPECT_FALSE(reader.LoadWord());
      }
    }
  }
}

TEST(BitReader, LoadWordReplacesTheRegisterAndPadsAWordCutByTheBuffer) {
  TestReader reader(Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, 0xFFFFFFFFu, 64);
  ASSERT_TRUE(reader.LoadWord());
  std::uint32_t bits;
  ASSERT_EQ(reader.TakeBits(4, &bits), 4);
  ASSERT_TRUE(reader.LoadWord());  // the rest of the first word is dropped
  EXPECT_EQ(reader.BitRegister, 0x9ABCDE00u);
  EXPECT_EQ(reader.BitCount, 32);
  EXPECT_EQ(reader.BytesLeft, 0);

  // Bytes taken from the buffer by another reader of it (the older
  // context's cipher mode) leave a partial word: it reads zero-padded too.
  TestReader shared(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 0xFFFFFFFFu, 64);
  ASSERT_TRUE(shared.LoadWord());
  shared.ReadPointer += 1;
  shared.BytesLeft -= 1;
  ASSERT_TRUE(shared.LoadWord());
  EXPECT_EQ(shared.BitRegister, 0x06070800u);
  EXPECT_FALSE(shared.LoadWord());
}

}  // namespace

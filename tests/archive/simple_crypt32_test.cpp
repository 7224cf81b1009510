/*
 * Exercises the word cipher: the encrypt and decrypt streams, the SKLSimpleCrypt32Context block
 * steps they share, key setup from a password, and the randomizer. Encipher and Decipher form the
 * round trip. The writer sets a key, draws a multiplier and hands back the stored value with the
 * ciphertext, and the reader must set the same key before SetMultiplier. Several tests set the
 * context's public fields (Block, FillCount, Multiplier) by hand to drive a single block.
 */
#include "archive/simple_crypt32.h"

#include <gtest/gtest.h>

#include "archive/crc32.h"
#include "archive/randomizer.h"
#include "support/codec_streams.h"

namespace {

using EKURA::SKLDecrypt32InputStream;
using EKURA::SKLEncrypt32OutputStream;
using EKURA::SKLSimpleCrypt32Context;

// Pairs the ciphertext with the value GenerateMultiplier returned, which the reader passes to
// SetMultiplier to decrypt.
struct Sealed {
  Bytes Code;
  std::uint32_t StoredMultiplier;
};

// chunk defaults to SIZE_MAX, so the whole input goes in one Write; 77 over 545 bytes gives seven
// writes of 77 and one of 6.
Sealed Encipher(const Bytes& plain, const char16_t* password, std::size_t chunk = SIZE_MAX) {
  MemoryOutputStream sink;
  SKLEncrypt32OutputStream out(&sink);
  out.SetKey(password);
  const std::uint32_t stored = out.GenerateMultiplier();
  for (std::size_t at = 0; at < plain.size(); at += chunk) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min(chunk, plain.size() - at));
    EXPECT_EQ(out.Write(plain.data() + at, n), n);
  }
  // Flush writes out the partial block still held; a five-byte input shows up only as the eight
  // bytes checked below.
  EXPECT_TRUE(out.Flush());
  return {sink.Data, stored};
}

Bytes Decipher(const Sealed& sealed, const char16_t* password, std::uint32_t readSize = 1000) {
  MemoryInputStream source(sealed.Code, 97);
  SKLDecrypt32InputStream in(&source);
  in.SetKey(password);
  in.SetMultiplier(sealed.StoredMultiplier);
  Bytes out;
  // Read returning 0 ends the loop, and only the first n bytes of each piece are kept.
  Bytes piece(readSize);
  while (std::uint32_t n = in.Read(piece.data(), readSize)) out.insert(out.end(), piece.begin(), piece.begin() + n);
  return out;
}

TEST(WordCipher, StreamsRoundTripWithTheRightPasswordOnly) {
  // The sizes sit on each side of the 32-byte block AddBytes accepts and of 512; odd sizes read
  // one byte at a time to cover short reads.
  for (std::size_t n : {0u, 1u, 5u, 31u, 32u, 33u, 511u, 512u, 545u, 5000u}) {
    SCOPED_TRACE(n);
    const Bytes plain = RandomBytes(n, static_cast<std::uint32_t>(n) + 50);
    const Sealed sealed = Encipher(plain, u"pass ワード", 77);
    EXPECT_EQ(sealed.Code.size(), (n + 3) / 4 * 4);  // the last partial block in whole words
    Bytes got = Decipher(sealed, u"pass ワード", n % 2 ? 1 : 1000);
    ASSERT_EQ(got.size(), sealed.Code.size());
    // Decryption gives back the padded length, so the tail is cut before comparing.
    got.resize(n);
    EXPECT_EQ(got, plain);
    if (n >= 4) {
      Bytes wrong = Decipher(sealed, u"pass ワーゾ");
      wrong.resize(n);
      EXPECT_NE(wrong, plain);
    }
  }
}

TEST(WordCipher, AFiveByteEntryOccupiesEightBytes) {
  const Sealed sealed = Encipher(ToBytes("hello"), u"x");
  ASSERT_EQ(sealed.Code.size(), 8u);
  const Bytes got = Decipher(sealed, u"x");
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), ToBytes("hello"));
}

TEST(WordCipher, BlocksProcessWholeWordsAndInvertWithTheInverseMultiplier) {
  SKLSimpleCrypt32Context c;
  c.SetKey(u"key");
  const Bytes plain = {1, 2, 3, 4, 5};
  EXPECT_EQ(c.AddBytes(plain.data(), 5), 5u);
  c.PadBlock();
  const std::uint32_t g = 0x12345679u;
  // An inverse modulo 2^32 needs an odd value, and g is odd; the check below shows the product
  // wrapping to 1.
  c.Multiplier = EKURA::crypt32Inverse(g);
  EXPECT_EQ(c.Multiplier * g, 1u);
  // EncryptBlock clears FillCount, so it is set to 5 again before decrypting; five bytes still
  // process as two whole words.
  c.FillCount = 5;
  EXPECT_EQ(c.EncryptBlock(), 8u);
  EXPECT_EQ(c.FillCount, 0u);
  c.Multiplier = g;
  c.FillCount = 5;
  EXPECT_EQ(c.DecryptBlock(), 8u);
  EXPECT_EQ(Bytes(c.Block, c.Block + 8), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(WordCipher, AddBytesTakesOnlyWhatFitsTheBlock) {
  SKLSimpleCrypt32Context c;
  const Bytes data(40, 7);
  // A block holds 32 bytes, so 32 of the 40 are taken, and a full block takes nothing more.
  EXPECT_EQ(c.AddBytes(data.data(), 40), 32u);
  EXPECT_EQ(c.AddBytes(data.data(), 40), 0u);
}

TEST(WordCipher, EmptyAndNullPasswordsGiveTheAllZeroKey) {
  SKLSimpleCrypt32Context empty, none, some;
  empty.SetKey(u"");
  none.SetKey(nullptr);
  some.SetKey(u"a");
  for (int w = 0; w < 8; ++w) {
    EXPECT_EQ(empty.KeyBlock[w], 0u);
    EXPECT_EQ(none.KeyBlock[w], 0u);
  }
  EXPECT_EQ(empty.PasswordCRC, 0u);
  // For u"a" the CRC equals that of the single byte 'a'.
  EXPECT_EQ(some.PasswordCRC, ZededuZU::crc32Compute("a", 1));
  // The first key byte is the inverted password byte (the second pass
  // starts after it for a one-byte password).
  EXPECT_EQ(some.KeyBlock[0] & 0xFF, static_cast<std::uint8_t>(~'a'));
}

TEST(WordCipher, TheStoredMultiplierIsTheDrawnOneXorThePasswordCRC) {
  SKLSimpleCrypt32Context writer;
  writer.SetKey(u"pw");
  const std::uint32_t stored = writer.GenerateMultiplier();
  SKLSimpleCrypt32Context reader;
  reader.SetKey(u"pw");
  reader.SetMultiplier(stored);
  // Only an odd multiplier has an inverse modulo 2^32; the product of reader and writer
  // multipliers wraps to 1.
  EXPECT_EQ(reader.Multiplier & 1, 1u);
  EXPECT_EQ(reader.Multiplier * writer.Multiplier, 1u);
}

TEST(WordCipher, ARefusingDestinationShortensTheWrite) {
  MemoryOutputStream sink(32);
  SKLEncrypt32OutputStream out(&sink);
  out.SetKey(u"k");
  out.GenerateMultiplier();
  const Bytes data(100, 1);
  // Write reports only what the sink took, here 32 of 100, and a stream with no destination takes
  // nothing.
  EXPECT_EQ(out.Write(data.data(), 100), 32u);
  SKLEncrypt32OutputStream detached(nullptr);
  EXPECT_EQ(detached.Write(data.data(), 10), 0u);
}

TEST(WordCipher, StreamsAnswerForBothBases) {
  SKLDecrypt32InputStream in(nullptr);
  EXPECT_STREQ(in.GetClassName(), "EKURA::SKLDecrypt32InputStream");
  EXPECT_TRUE(in.IsKindOf(&SKLSimpleCrypt32Context::ClassRecord));
  EXPECT_TRUE(in.IsKindOf(&OSystem::SInputStream::ClassRecord));
  // The stream derives from both the context and an input stream, so the cast must land on the
  // context base, the address static_cast gives.
  EXPECT_EQ(oslDynamicCast<SKLSimpleCrypt32Context>(static_cast<OSLObject*>(&in)),
            static_cast<SKLSimpleCrypt32Context*>(&in));
  SKLEncrypt32OutputStream out(nullptr);
  EXPECT_TRUE(out.IsKindOf(&OSystem::SOutputStream::ClassRecord));
  EXPECT_FALSE(out.IsKindOf(&OSystem::SInputStream::ClassRecord));
}

TEST(Randomizer, RangesAndRawState) {
  ZededuZU::SCLRandomizer r;
  EXPECT_EQ(r.State, 1u);
  // Range 0 returns the raw next state; from the starting state 1 that is Multiplier plus Addend.
  EXPECT_EQ(r.NextRandom(0), 1u * ZededuZU::SCLRandomizer::Multiplier + ZededuZU::SCLRandomizer::Addend);
  EXPECT_EQ(r.NextRandom(0), r.State);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(r.NextRandom(10), 10u);
  const std::uint32_t s = r.State;
  const std::uint32_t next = s * ZededuZU::SCLRandomizer::Multiplier + ZededuZU::SCLRandomizer::Addend;
  EXPECT_EQ(r.NextRandom(1000), (next >> 8) % 1000);  // small ranges use the high bits
  const std::uint32_t large = r.NextRandom(0x2000000);
  // A range as large as 0x2000000 takes the state modulo the range with no shift.
  EXPECT_EQ(large, r.State % 0x2000000);
}

}  // namespace

/*
 * Checks the table-driven CRC-32 against a bit-at-a-time reference using the reflected polynomial
 * 0xEDB88320, an all-ones start and a final complement. One-shot and split updates must agree for
 * unaligned data of many lengths. The stream wrappers fold into the CRC only the bytes a read or
 * write actually moved, and a wrapper with no underlying stream yields nothing and a CRC of zero.
 * The wrappers also report their class names and both bases through the library's own class
 * records and casts.
 */
#include "archive/crc32.h"

#include <gtest/gtest.h>

#include "support/codec_streams.h"

namespace {

// Bit-at-a-time reference of the same CRC.
std::uint32_t ReferenceCRC(const Bytes& data) {
  // Each byte is XORed into the low bits, then shifted out one bit at a time, applying the
  // polynomial whenever the dropped bit was set.
  std::uint32_t r = 0xFFFFFFFFu;
  for (std::uint8_t b : data) {
    r ^= b;
    for (int i = 0; i < 8; ++i) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
  }
  return ~r;
}

TEST(CRC32, KnownValues) {
  struct Case {
    const char* Text;
    std::uint32_t CRC;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    // Each case is hashed in one call and compared to its published value; the empty input gives
    // zero because the all-ones start is complemented back at the end.
    const Bytes data = ToBytes(c.Text);
    EXPECT_EQ(ZededuZU::crc32Compute(data.data(), static_cast<std::uint32_t>(data.size())), c.CRC) << c.Text;
  }
}

TEST(CRC32, FastUpdateMatchesTheBitwiseDefinitionForAnyLengthAndSplit) {
  const Bytes data = RandomBytes(5000, 40);
  // The lengths sit just below, at and just above multiples of 8, 16, 64 and 80, plus long odd
  // lengths, so every tail path of the fast update runs.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 999u, 4103u}) {
    // Starting one byte in: the fast paths must not assume alignment.
    const Bytes part(data.begin() + 1, data.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    ZededuZU::CRC32Context whole;
    whole.Update(data.data() + 1, static_cast<std::uint32_t>(n));
    EXPECT_EQ(whole.GetCRC32(), ReferenceCRC(part)) << n;
    ZededuZU::CRC32Context pieces;
    for (std::size_t at = 0; at < n; at += 70)  // pieces long enough to fold, and their short ends
      pieces.Update(part.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(70, n - at)));
    EXPECT_EQ(pieces.GetCRC32(), whole.GetCRC32()) << n;
  }
}

TEST(CRC32Streams, FoldOnlyTheBytesThatMoved) {
  const Bytes data = RandomBytes(5000, 41);
  MemoryInputStream source(data, 700);
  ZededuZU::CRC32InputStream in(&source);
  Bytes got(6000);
  std::size_t total = 0;
  while (std::uint32_t n = in.Read(got.data() + total, 1000)) total += n;
  EXPECT_EQ(total, data.size());
  EXPECT_EQ(in.GetCRC32(), ReferenceCRC(data));
  const std::uint32_t before = in.RunningValue;
  EXPECT_EQ(in.Read(got.data(), 10), 0u);  // nothing delivered, nothing folded
  EXPECT_EQ(in.RunningValue, before);

  MemoryOutputStream sink(3000);
  ZededuZU::CRC32OutputStream out(&sink);
  EXPECT_EQ(out.Write(data.data(), 2000), 2000u);
  EXPECT_EQ(out.Write(data.data() + 2000, 2000), 1000u);  // the sink took only 1000
  EXPECT_EQ(out.GetCRC32(), ReferenceCRC(Bytes(data.begin(), data.begin() + 3000)));

  ZededuZU::CRC32InputStream detached(nullptr);
  EXPECT_EQ(detached.Read(got.data(), 10), 0u);
  // A stream with no source reports zero, the CRC of no bytes.
  EXPECT_EQ(detached.GetCRC32(), 0u);
}

TEST(CRC32Streams, AnswerForBothBases) {
  ZededuZU::CRC32InputStream in(nullptr);
  OSLObject* object = &in;
  EXPECT_STREQ(object->GetClassName(), "ZededuZU::CRC32InputStream");
  EXPECT_TRUE(object->IsKindOf(&OSystem::SInputStream::ClassRecord));
  EXPECT_TRUE(object->IsKindOf(&ZededuZU::CRC32Context::ClassRecord));
  EXPECT_FALSE(object->IsKindOf(&OSystem::SOutputStream::ClassRecord));
  // With two bases, the cast must return each base's subobject address, so both are compared with
  // static_cast results.
  EXPECT_EQ(oslDynamicCast<ZededuZU::CRC32Context>(object), static_cast<ZededuZU::CRC32Context*>(&in));
  EXPECT_EQ(oslDynamicCast<OSystem::SInputStream>(object), static_cast<OSystem::SInputStream*>(&in));

  ZededuZU::CRC32OutputStream out(nullptr);
  EXPECT_STREQ(out.GetClassName(), "ZededuZU::CRC32OutputStream");
  EXPECT_TRUE(out.IsKindOf(&ZededuZU::CRC32Context::ClassRecord));
  EXPECT_TRUE(out.IsKindOf(&OSLObject::ClassRecord));
}

}  // namespace

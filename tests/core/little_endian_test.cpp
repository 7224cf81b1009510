/*
 * Checks the le helpers. Load16, Load32 and Load64 read bytes least significant first at any
 * offset, with no sign extension. Store16, Store32 and Store64 write exactly their width, lowest
 * byte first, and leave neighbouring bytes alone. Holds accepts an offset and count only when the
 * whole range lies inside the span, and it rejects pairs whose sum wraps around 64 bits.
 */
#include "core/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

// Bytes 0x01..0x0B: every load reads them least significant first, at every
// offset (so unaligned too).
constexpr std::array<std::uint8_t, 11> Counting = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(LittleEndian, LoadsReadTheFirstByteAsTheLowest) {
  // `at` runs from 0 to 3, so every 8-byte load stays inside the 11 bytes.
  for (std::size_t at = 0; at + 8 <= Counting.size(); ++at) {
    SCOPED_TRACE(at);
    const std::uint64_t b = at + 1;  // the byte value at `at`
    // At at = 0, b is 1 and the expected value is 1 | 2 << 8 = 0x0201.
    EXPECT_EQ(le::Load16(&Counting[at]), b | (b + 1) << 8);
    EXPECT_EQ(le::Load32(&Counting[at]), b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24);
    std::uint64_t expected = 0;
    // Builds the value from the highest byte down; at at = 0 this gives 0x0807060504030201.
    for (int i = 7; i >= 0; --i) expected = expected << 8 | (b + i);
    EXPECT_EQ(le::Load64(&Counting[at]), expected);
  }
  const std::uint8_t high[8] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0x80};  // no sign extension
  EXPECT_EQ(le::Load16(high), 0xFEFFu);
  EXPECT_EQ(le::Load32(high), 0xFCFDFEFFu);
  EXPECT_EQ(le::Load64(high), 0x80F9FAFBFCFDFEFFull);
}

TEST(LittleEndian, StoresWriteOnlyTheirBytesLowestFirst) {
  // Offsets 1 and 3 are unaligned. The 12-byte array leaves room for an 8-byte store at offset 3
  // plus one byte after it to check.
  for (std::size_t at : {0u, 1u, 3u}) {
    SCOPED_TRACE(at);
    std::array<std::uint8_t, 12> b;
    // The 0xEE filler marks bytes a store must not touch.
    b.fill(0xEE);
    le::Store16(&b[at], 0xA1B2);
    EXPECT_EQ(b[at], 0xB2);
    EXPECT_EQ(b[at + 1], 0xA1);
    EXPECT_EQ(b[at + 2], 0xEE);

    b.fill(0xEE);
    le::Store32(&b[at], 0x01020304u);
    EXPECT_EQ((std::array<std::uint8_t, 5>{b[at], b[at + 1], b[at + 2], b[at + 3], b[at + 4]}),
              (std::array<std::uint8_t, 5>{4, 3, 2, 1, 0xEE}));

    b.fill(0xEE);
    le::Store64(&b[at], 0x0102030405060708ull);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[at + i], 8 - i) << i;
    EXPECT_EQ(b[at + 8], 0xEE);
    if (at) {
      EXPECT_EQ(b[at - 1], 0xEE);
    }
    EXPECT_EQ(le::Load64(&b[at]), 0x0102030405060708ull);
  }
}

TEST(LittleEndian, HoldsRefusesRangesPastTheEndWithoutWrapping) {
  const std::uint8_t bytes[10] = {};
  const std::span<const std::uint8_t> view(bytes);
  constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
  // {1, Max} and {5, Max - 4} both sum to zero modulo 2^64, so a plain offset + count <= size test
  // would wrongly accept them. {10, 0} holds as an empty range at the end, while {11, 0} and {Max,
  // 0} start past it.
  struct Case {
    std::uint64_t offset, count;
    bool holds;
  } cases[] = {
      {0, 10, true},  {10, 0, true},   {9, 1, true},     {0, 0, true},
      {9, 2, false},  {11, 0, false},  {0, 11, false},   {1, Max, false},
      {Max, 1, false}, {Max, 0, false}, {5, Max - 4, false},
  };
  for (const Case& c : cases) EXPECT_EQ(le::Holds(view, c.offset, c.count), c.holds) << c.offset << "+" << c.count;
}

}  // namespace

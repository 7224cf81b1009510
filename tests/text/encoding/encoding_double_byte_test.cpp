// The block-wise Shift_JIS and EUC-JP conversions against a plain
// character-by-character reading of the same rules, on texts long enough to
// cross many 64-byte blocks and dense with lead bytes, so that pairs straddle
// block boundaries with either parity; and the block primitives themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text/encoding/encoding.h"
#include "text/encoding/encoding_blocks.h"

namespace {

using namespace std::string_literals;
using encoding_detail::kBlockBytes;

// ---- references ------------------------------------------------------------

char16_t UnitOr(int unit) { return unit < 0 ? u'?' : static_cast<char16_t>(unit); }

bool IsShiftJISLead(unsigned byte) { return byte >= 0x80 && (byte < 0xA0 || byte > 0xDF); }

std::u16string ReferenceDecode(int index, const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned first = s[i++];
    if (index == encShiftJIS) {
      unsigned code = first;
      if (IsShiftJISLead(first)) code = first << 8 | (i < n ? s[i++] : 0);
      out += UnitOr(JISToUnicode(ShiftJISToJIS(static_cast<std::uint16_t>(code))));
    } else if (first < 0x80 || i == n) {
      out += static_cast<char16_t>(first);
    } else {
      out += UnitOr(JISToUnicode(EUCToJIS(static_cast<std::uint16_t>(first << 8 | s[i++]))));
    }
  }
  return out;
}

std::string ReferenceEncode(int index, const std::u16string& units) {
  std::string out;
  for (char16_t unit : units) {
    const int jis = UnicodeToJIS(unit);
    if (jis < 0) {
      out += '?';
      continue;
    }
    const auto code = static_cast<std::uint16_t>(jis);
    const unsigned bytes = index == encShiftJIS ? JISToShiftJIS(code) : JISToEUC(code);
    if (bytes > 0xFF) out += static_cast<char>(bytes >> 8);
    out += static_cast<char>(bytes & 0xFF);
  }
  return out;
}

// Sequential definition of the pair starts of a block: a lead byte that is
// not taken as a trail begins a pair and takes the next byte.
std::uint64_t ReferencePairStarts(std::uint64_t lead) {
  std::uint64_t pairs = 0;
  for (int i = 0; i < 64; ++i) {
    if ((lead >> i & 1) == 0) continue;
    pairs |= std::uint64_t{1} << i;
    ++i;
  }
  return pairs;
}

// ---- texts -----------------------------------------------------------------

// Bytes drawn from a few classes: ASCII, half-width katakana, lead bytes of
// both encodings, and a mix that keeps long runs of lead bytes.
std::string RandomBytes(std::mt19937& random, size_t n, bool allowNul) {
  static const unsigned char kPool[] = {'a', ' ', '\n', 0x5C, 0x7E, 0x80, 0x81, 0x82, 0x88, 0x8E, 0x8F,
                                         0x9F, 0xA0, 0xA1, 0xA4, 0xB1, 0xDF, 0xE0, 0xEA, 0xF0, 0xFC,
                                         0xFD, 0xFF, 0x40, 0x60, 0x9E, 0x00};
  const size_t pool = sizeof kPool - (allowNul ? 0 : 1);
  std::string text(n, '\0');
  // Stretches of ASCII alternate with stretches dense in high bytes.
  std::uniform_int_distribution<size_t> pick(0, pool - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<int> stretch(1, 90);
  bool ascii = false;
  for (size_t i = 0; i < n;) {
    const size_t end = std::min(n, i + static_cast<size_t>(stretch(random)));
    for (; i < end; ++i) {
      const int byte = ascii ? 'A' + any(random) % 26 : (any(random) % 4 == 0 ? any(random) : kPool[pick(random)]);
      text[i] = static_cast<char>(byte == 0 && !allowNul ? 1 : byte);
    }
    ascii = !ascii;
  }
  return text;
}

std::u16string RandomUnits(std::mt19937& random, size_t n) {
  static const char16_t kPool[] = {u'a', u' ', 0x80, 0xA2, 0xA5, 0xE9, 0x203E, 0x2116, 0x301C, 0x3042,
                                   0x4E02, 0x4E9C, 0x9ED1, 0xAC00, 0xE000, 0xF8F0, 0xF8F3, 0xFF5E, 0xFF71, 0xFFFF};
  std::uniform_int_distribution<size_t> pick(0, sizeof kPool / sizeof kPool[0] - 1);
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  std::uniform_int_distribution<int> stretch(1, 40);
  std::u16string units(n, u'\0');
  bool ascii = true;
  for (size_t i = 0; i < n;) {
    const size_t end = std::min(n, i + static_cast<size_t>(stretch(random)));
    for (; i < end; ++i) {
      const int draw = any(random);
      units[i] = ascii ? static_cast<char16_t>(0x20 + draw % 0x5F)
                       : (draw % 3 == 0 ? static_cast<char16_t>(draw) : kPool[pick(random)]);
    }
    ascii = !ascii;
  }
  return units;
}

constexpr char16_t kGuardUnit = 0xBEEF;
constexpr char kGuardByte = '#';

// ---- block primitives ---------------------------------------------------------

TEST(EncodingBlocksTest, PairStartsOfRuns) {
  struct Case {
    std::uint64_t lead;
    std::uint64_t pairs;
  } const cases[] = {
      {0b0111, 0b0101},                             // odd run: its last byte takes the byte after it
      {0b1110, 0b1010},                             // a run starting at an odd position
      {0b0110'1110, 0b0010'1010},                   // two runs, the second also paired from its start
      {0b1011, 0b1001},                             // runs of one and two
      {~std::uint64_t{0}, 0x5555555555555555u},     // the whole block
      {std::uint64_t{1} << 63, std::uint64_t{1} << 63},  // a pair that takes the next block's first byte
      {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(encoding_detail::PairStarts(c.lead), c.pairs) << std::hex << c.lead;

  std::mt19937_64 random(5);
  for (int round = 0; round < 20000; ++round) {
    // Sparse and dense masks alike.
    const std::uint64_t lead = random() | (round % 2 ? random() : 0);
    ASSERT_EQ(encoding_detail::PairStarts(lead), ReferencePairStarts(lead)) << std::hex << lead;
  }
}

// Both forms of the primitives: the one in use, and the word form that the
// builds without SSE2 use (the same one where there is no SSE2).
struct BlockForm {
  const char* name;
  encoding_detail::BlockClasses (*classify)(const unsigned char*);
  void (*widen)(const unsigned char*, char16_t*);
  unsigned (*nonASCII)(const char16_t*);
  bool (*narrow)(const char16_t*, unsigned char*);
};

const BlockForm kForms[] = {
    {"in use", encoding_detail::block_ops::ClassifyBlock, encoding_detail::block_ops::WidenBlock,
     encoding_detail::block_ops::NonASCIIUnits, encoding_detail::block_ops::NarrowASCIIBlock},
    {"words", encoding_detail::word_ops::ClassifyBlock, encoding_detail::word_ops::WidenBlock,
     encoding_detail::word_ops::NonASCIIUnits, encoding_detail::word_ops::NarrowASCIIBlock},
};

// The conversions of a build without SSE2 (the 32-bit ones, as the i686
// patch.exe) run the word form, so that its tests here and every whole
// conversion below check it there; SSE2 builds run the vector form.
TEST(EncodingBlocksTest, BuildsWithoutSse2UseTheWordForm) {
#if defined(__SSE2__)
  constexpr bool hasSse2 = true;
#else
  constexpr bool hasSse2 = false;
#endif
  if (sizeof(void*) == 4) {
    EXPECT_FALSE(hasSse2) << "the 32-bit builds must run without SSE2";
  }
  const bool wordFormInUse = kForms[0].classify == kForms[1].classify && kForms[0].widen == kForms[1].widen &&
                             kForms[0].nonASCII == kForms[1].nonASCII && kForms[0].narrow == kForms[1].narrow;
  EXPECT_EQ(wordFormInUse, !hasSse2);
}

TEST(EncodingBlocksTest, ClassifiesEveryByte) {
  unsigned char block[4 * kBlockBytes];
  for (int i = 0; i < 4 * kBlockBytes; ++i) block[i] = static_cast<unsigned char>(i * 7);  // every byte, shuffled
  for (const BlockForm& form : kForms) {
    for (int b = 0; b < 4; ++b) {
      const encoding_detail::BlockClasses classes = form.classify(block + b * kBlockBytes);
      for (int i = 0; i < kBlockBytes; ++i) {
        const unsigned byte = block[b * kBlockBytes + i];
        EXPECT_EQ(classes.high >> i & 1, byte >= 0x80 ? 1u : 0u) << form.name << " " << byte;
        EXPECT_EQ(classes.lead >> i & 1, IsShiftJISLead(byte) ? 1u : 0u) << form.name << " " << byte;
      }
    }
  }
}

TEST(EncodingBlocksTest, WidensBytes) {
  unsigned char block[kBlockBytes];
  for (int i = 0; i < kBlockBytes; ++i) block[i] = static_cast<unsigned char>(i * 5 + 3);
  for (const BlockForm& form : kForms) {
    std::u16string out(kBlockBytes + 1, kGuardUnit);
    form.widen(block, out.data());
    for (int i = 0; i < kBlockBytes; ++i) EXPECT_EQ(out[i], block[i]) << form.name << " " << i;
    EXPECT_EQ(out[kBlockBytes], kGuardUnit) << form.name;
  }
}

TEST(EncodingBlocksTest, FindsAndNarrowsASCIIUnits) {
  const int kUnits = encoding_detail::kUnitBlock;
  // Units at the edges of ASCII, one at a time at each position.
  for (const BlockForm& form : kForms) {
    for (char16_t odd : {u'\x7F', u'\x80', u'\xFF', u'\u0100', u'\u3042', u'\u7F7F', u'\u8000', u'\uFFFF'}) {
      for (int at = 0; at < kUnits; ++at) {
        std::u16string units(kUnits, u'a');
        units[at] = odd;
        const bool ascii = odd <= 0x7F;
        EXPECT_EQ(form.nonASCII(units.data()), ascii ? 0u : 1u << at) << form.name << " " << int{odd};
        std::string out(kUnits + 1, kGuardByte);
        EXPECT_EQ(form.narrow(units.data(), reinterpret_cast<unsigned char*>(out.data())), ascii) << form.name;
        const std::string expected = ascii ? std::string(at, 'a') + '\x7F' + std::string(kUnits - at - 1, 'a')
                                           : std::string(kUnits, kGuardByte);
        EXPECT_EQ(out.substr(0, kUnits), expected) << form.name << " " << int{odd} << " " << at;
        EXPECT_EQ(out[kUnits], kGuardByte) << form.name;
      }
    }
  }
}

TEST(EncodingBlocksTest, CountsBits) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 1000; ++round) {
    const std::uint64_t x = random();
    int expected = 0;
    for (int i = 0; i < 64; ++i) expected += static_cast<int>(x >> i & 1);
    ASSERT_EQ(encoding_detail::CountBits(x), expected);
  }
  EXPECT_EQ(encoding_detail::CountBits(~std::uint64_t{0}), 64);
}

// ---- whole conversions -----------------------------------------------------------

class DoubleByteTest : public ::testing::TestWithParam<int> {};

TEST_P(DoubleByteTest, DecodesLikeTheReference) {
  const int index = GetParam();
  std::mt19937 random(11);
  for (size_t n : {0, 1, 63, 64, 65, 66, 127, 128, 129, 200, 1000, 5000}) {
    for (int round = 0; round < 20; ++round) {
      const std::string text = RandomBytes(random, n, true);
      const std::u16string expected = ReferenceDecode(index, text);
      const auto length = static_cast<std::ptrdiff_t>(n);
      ASSERT_EQ(DecodeBytes(index, text.data(), length, nullptr, 0), static_cast<std::ptrdiff_t>(expected.size()));
      std::u16string out(expected.size() + 8, kGuardUnit);
      ASSERT_EQ(DecodeBytes(index, text.data(), length, out.data(), static_cast<std::ptrdiff_t>(out.size())),
                static_cast<std::ptrdiff_t>(expected.size()));
      ASSERT_EQ(out.substr(0, expected.size()), expected) << "n " << n << " round " << round;
      ASSERT_EQ(out.substr(expected.size()), std::u16string(8, kGuardUnit));
    }
  }
}

TEST_P(DoubleByteTest, DecodingStopsAtTheCapacity) {
  const int index = GetParam();
  std::mt19937 random(13);
  const std::string text = RandomBytes(random, 300, true);
  const std::u16string expected = ReferenceDecode(index, text);
  for (size_t capacity = 0; capacity <= expected.size() + 1; ++capacity) {
    std::u16string out(expected.size() + 2, kGuardUnit);
    ASSERT_EQ(DecodeBytes(index, text.data(), 300, out.data(), static_cast<std::ptrdiff_t>(capacity)),
              static_cast<std::ptrdiff_t>(expected.size()));
    const size_t kept = std::min(capacity, expected.size());
    ASSERT_EQ(out.substr(0, kept), expected.substr(0, kept)) << capacity;
    ASSERT_EQ(out.substr(kept), std::u16string(out.size() - kept, kGuardUnit)) << capacity;
  }
}

// A block is converted by writing a unit for every byte and keeping those
// that begin characters; what is written for a trail must be overwritten by
// the next character, also when that is the last byte of the text.
TEST_P(DoubleByteTest, BlockEndsWithAPairAndOneByteFollows) {
  const int index = GetParam();
  const std::string pair = index == encShiftJIS ? "\x82\xA0" : "\xA4\xA2";
  for (const std::string& before : {std::string(62, 'x'), std::string("x") + std::string(61, '\xB1')}) {
    for (const std::string& last : {"a"s, "\xB1"s, "\x82"s, "\xA4"s, "\x00"s}) {
      const std::string text = before + pair + last;
      const std::u16string expected = ReferenceDecode(index, text);
      std::u16string out(expected.size() + 4, kGuardUnit);
      for (const size_t capacity : {expected.size(), expected.size() + 4}) {
        ASSERT_EQ(DecodeBytes(index, text.data(), static_cast<std::ptrdiff_t>(text.size()), out.data(),
                              static_cast<std::ptrdiff_t>(capacity)),
                  static_cast<std::ptrdiff_t>(expected.size()));
        EXPECT_EQ(out, expected + std::u16string(4, kGuardUnit)) << int{static_cast<unsigned char>(last[0])};
      }
    }
  }
}

TEST_P(DoubleByteTest, ZeroTerminatedSourceAcrossBlocks) {
  const int index = GetParam();
  std::mt19937 random(17);
  const std::string text = RandomBytes(random, 150, false);
  const std::u16string expected = ReferenceDecode(index, text) + u'\0';
  std::u16string out(expected.size(), kGuardUnit);
  ASSERT_EQ(DecodeBytes(index, text.c_str(), -1, out.data(), static_cast<std::ptrdiff_t>(out.size())),
            static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_EQ(out, expected);
}

TEST_P(DoubleByteTest, EncodesLikeTheReference) {
  const int index = GetParam();
  std::mt19937 random(19);
  for (size_t n : {0, 1, 15, 16, 17, 31, 33, 100, 1000, 5000}) {
    for (int round = 0; round < 20; ++round) {
      const std::u16string units = RandomUnits(random, n);
      const std::string expected = ReferenceEncode(index, units);
      const auto length = static_cast<std::ptrdiff_t>(n);
      ASSERT_EQ(EncodeUnits(index, units.data(), length, nullptr, 0), static_cast<std::ptrdiff_t>(expected.size()));
      std::string out(expected.size() + 8, kGuardByte);
      ASSERT_EQ(EncodeUnits(index, units.data(), length, out.data(), static_cast<std::ptrdiff_t>(out.size())),
                static_cast<std::ptrdiff_t>(expected.size()));
      ASSERT_EQ(out.substr(0, expected.size()), expected) << "n " << n << " round " << round;
      ASSERT_EQ(out.substr(expected.size()), std::string(8, kGuardByte));
    }
  }
}

TEST_P(DoubleByteTest, EncodingStopsAtTheCapacity) {
  const int index = GetParam();
  std::mt19937 random(23);
  const std::u16string units = RandomUnits(random, 120);
  const std::string expected = ReferenceEncode(index, units);
  for (size_t capacity = 0; capacity <= expected.size() + 1; ++capacity) {
    std::string out(expected.size() + 2, kGuardByte);
    ASSERT_EQ(EncodeUnits(index, units.data(), 120, out.data(), static_cast<std::ptrdiff_t>(capacity)),
              static_cast<std::ptrdiff_t>(expected.size()));
    const size_t kept = std::min(capacity, expected.size());
    ASSERT_EQ(out.substr(0, kept), expected.substr(0, kept)) << capacity;
    ASSERT_EQ(out.substr(kept), std::string(out.size() - kept, kGuardByte)) << capacity;
  }
}

// The counting pass learns each unit's width from a bit map of its own; it
// must agree with the bytes written for every unit.
TEST_P(DoubleByteTest, CountingAgreesWithTheBytesOfEveryUnit) {
  const int index = GetParam();
  std::u16string all(0x10000, u'\0');
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) all[unit] = static_cast<char16_t>(unit);
  const std::string expected = ReferenceEncode(index, all);
  const auto n = static_cast<std::ptrdiff_t>(all.size());
  ASSERT_EQ(EncodeUnits(index, all.data(), n, nullptr, 0), static_cast<std::ptrdiff_t>(expected.size()));
  std::string out(expected.size(), kGuardByte);
  ASSERT_EQ(EncodeUnits(index, all.data(), n, out.data(), static_cast<std::ptrdiff_t>(out.size())),
            static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_TRUE(out == expected);
}

INSTANTIATE_TEST_SUITE_P(Encodings, DoubleByteTest, ::testing::Values(encShiftJIS, encEUCJP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == encShiftJIS ? std::string("ShiftJIS") : std::string("EUCJP");
                         });

}  // namespace

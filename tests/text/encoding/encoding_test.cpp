// The encodings on buffers: code arithmetic, string conversions, names
// and the counting pass.
#include "text/encoding/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/heap.h"
#include "platform/memory.h"

namespace {

using namespace std::string_literals;

// Two-pass helper: a first call with a null destination and capacity 0 returns the number of units
// needed, then a string of exactly that size is filled by a second call that must report the same
// count. A negative count, as a refused index gives, records a failure and yields an empty string.
std::u16string Decode(int index, std::string_view bytes) {
  const std::ptrdiff_t n = DecodeBytes(index, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), nullptr, 0);
  EXPECT_GE(n, 0);
  std::u16string out(static_cast<size_t>(n < 0 ? 0 : n), u'\0');
  EXPECT_EQ(DecodeBytes(index, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), out.data(), n), n);
  return out;
}

// Mirror of Decode for the other direction: the first call counts the bytes with a null
// destination and the second writes them into a string of that size.
std::string Encode(int index, std::u16string_view units) {
  const std::ptrdiff_t n = EncodeUnits(index, units.data(), static_cast<std::ptrdiff_t>(units.size()), nullptr, 0);
  EXPECT_GE(n, 0);
  std::string out(static_cast<size_t>(n < 0 ? 0 : n), '\0');
  EXPECT_EQ(EncodeUnits(index, units.data(), static_cast<std::ptrdiff_t>(units.size()), out.data(), n), n);
  return out;
}

// One encoding expectation: `what` labels a failure, `units` is the input, `index` selects the
// encoding and `bytes` is the exact output wanted.
struct EncodeCase {
  const char* what;
  std::u16string units;
  int index;
  std::string bytes;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, GivesTheBytes) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(Encode(c.index, c.units), c.bytes) << c.what;
}

// The same character is checked in several encodings. Units with no mapping become a single "?".
// ISO-2022-JP wraps two-byte codes in escapes, and a run of such codes shares one pair, which a
// "?" or a one-byte katakana ends. UTF-16 writes the low byte first with no byte-order mark. The
// `s` literals keep the embedded NUL in both strings.
INSTANTIATE_TEST_SUITE_P(
    Units, EncodeTest,
    ::testing::Values(
        EncodeCase{"katakana sjis", u"\uFF71", encShiftJIS, "\xB1"},
        EncodeCase{"katakana iso", u"\uFF71", encISO2022JP, "\xB1"},
        EncodeCase{"katakana euc", u"\uFF71", encEUCJP, "\x8E\xB1"},
        EncodeCase{"katakana utf16", u"\uFF71", encUTF16, "\x71\xFF"},
        EncodeCase{"hiragana sjis", u"\u3042", encShiftJIS, "\x82\xA0"},
        EncodeCase{"hiragana euc", u"\u3042", encEUCJP, "\xA4\xA2"},
        EncodeCase{"hiragana iso", u"\u3042", encISO2022JP, "\x1B$B\x24\x22\x1B(B"},
        EncodeCase{"hiragana utf16", u"\u3042", encUTF16, "\x42\x30"},
        EncodeCase{"yen sign", u"\u00A5", encShiftJIS, "\x5C"},
        EncodeCase{"overline", u"\u203E", encEUCJP, "\x7E"},
        EncodeCase{"wave dash", u"\u301C", encShiftJIS, "\x81\x60"},
        EncodeCase{"fullwidth tilde", u"\uFF5E", encShiftJIS, "\x81\x60"},
        EncodeCase{"cent sign", u"\u00A2", encEUCJP, "\xA1\xF1"},
        EncodeCase{"e acute sjis", u"\u00E9", encShiftJIS, "\x86\x50"},
        EncodeCase{"e acute euc", u"\u00E9", encEUCJP, "\xAB\xB1"},
        EncodeCase{"e acute iso", u"\u00E9", encISO2022JP, "\x1B$B\x2B\x31\x1B(B"},
        EncodeCase{"JIS X 0212 ideograph", u"\u4E02", encShiftJIS, "\x88\x9F"},
        EncodeCase{"numero sign", u"\u2116", encShiftJIS, "\x87\x82"},
        EncodeCase{"U+F8F0 sjis", u"\uF8F0", encShiftJIS, "\xA0"},
        EncodeCase{"U+F8F0 euc", u"\uF8F0", encEUCJP, "\x8E\xA0"},
        EncodeCase{"user-defined", u"\uE000", encShiftJIS, "\xF0\x40"},
        EncodeCase{"euro sjis", u"\u20AC", encShiftJIS, "?"},
        EncodeCase{"hangul euc", u"\uAC00", encEUCJP, "?"},
        EncodeCase{"hangul iso", u"\uD55C", encISO2022JP, "?"},
        EncodeCase{"ascii and NUL", u"a\0b"s, encShiftJIS, "a\0b"s},
        EncodeCase{"iso run", u"a\u3042\u3044b", encISO2022JP, "a\x1B$B\x24\x22\x24\x24\x1B(Bb"},
        EncodeCase{"iso run cut by unmapped", u"\u3042\u20AC\u3044", encISO2022JP,
                   "\x1B$B\x24\x22\x1B(B?\x1B$B\x24\x24\x1B(B"},
        EncodeCase{"iso run cut by katakana", u"\u3042\uFF71", encISO2022JP, "\x1B$B\x24\x22\x1B(B\xB1"},
        EncodeCase{"utf16 no byte-order mark", u"A\u3042", encUTF16, "A\0\x42\x30"s}));

// One decoding expectation: the encoding index, the input bytes, and the units they must give.
struct DecodeCase {
  const char* what;
  int index;
  std::string bytes;
  std::u16string units;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheUnits) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Decode(c.index, c.bytes), c.units) << c.what;
}

// In ISO-2022-JP one-byte mode a high byte becomes the unit of the same value, so 0xB1 gives
// U+00B1, not katakana. An unknown or cut-short escape is copied as ordinary characters. A
// Shift_JIS lead byte takes the next byte even when it is ASCII, so "\x82\x30z" gives "?z". A lone
// EUC high byte is kept as its own value. UTF-16 drops an odd final byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeTest,
    ::testing::Values(
        DecodeCase{"katakana sjis", encShiftJIS, "\xB1", u"\uFF71"},
        DecodeCase{"katakana euc", encEUCJP, "\x8E\xB1", u"\uFF71"},
        DecodeCase{"8-bit byte in iso one-byte mode", encISO2022JP, "\xB1", u"\u00B1"},
        DecodeCase{"hiragana sjis", encShiftJIS, "\x82\xA0", u"\u3042"},
        DecodeCase{"hiragana euc", encEUCJP, "\xA4\xA2", u"\u3042"},
        DecodeCase{"hiragana iso", encISO2022JP, "\x1B$B\x24\x22\x1B(Bx", u"\u3042x"},
        DecodeCase{"iso ESC $ @ and ESC ( J", encISO2022JP, "\x1B$@\x24\x22\x1B(J\x5C", u"\u3042\\"},
        DecodeCase{"iso unknown escape is ordinary", encISO2022JP, "\x1B(Ix", u"\x1B(Ix"},
        DecodeCase{"iso escape cut short", encISO2022JP, "\x1B$", u"\x1B$"},
        DecodeCase{"iso unmapped pair", encISO2022JP, "\x1B$B\x2D\x70", u"?"},
        DecodeCase{"iso lone byte in two-byte mode", encISO2022JP, "\x1B$B\x24\x22\x24", u"\u3042?"},
        DecodeCase{"backslash", encShiftJIS, "\x5C", u"\\"},
        DecodeCase{"wave dash", encShiftJIS, "\x81\x60", u"\uFF5E"},
        DecodeCase{"e acute", encShiftJIS, "\x86\x50", u"\u00E9"},
        DecodeCase{"byte A0", encShiftJIS, "\xA0", u"\uF8F0"},
        DecodeCase{"NEC gap", encShiftJIS, "\x87\x90", u"?"},
        DecodeCase{"NEC row", encShiftJIS, "\x87\x40", u"\u2460"},
        DecodeCase{"IBM extension", encShiftJIS, "\xFA\x40", u"?"},
        DecodeCase{"lead byte at the end", encShiftJIS, "a\x82", u"a?"},
        DecodeCase{"lead byte with ASCII trail", encShiftJIS, "\x82\x30z", u"?z"},
        DecodeCase{"euc high byte at the end", encEUCJP, "a\xA4", u"a\u00A4"},
        DecodeCase{"euc JIS X 0212 form", encEUCJP, "\x8F\xB0\xA1", u"?\u00A1"},
        DecodeCase{"euc NUL", encEUCJP, "a\0b"s, u"a\0b"s},
        DecodeCase{"utf16 odd byte dropped", encUTF16, "\x42\x30\x41", u"\u3042"},
        DecodeCase{"utf16 byte-order mark kept", encUTF16, "\xFF\xFE\x41\x00"s, u"\uFEFFA"},
        // Single bytes that Shift_JIS decoding takes for lead bytes.
        DecodeCase{"lone 0x80", encShiftJIS, "\x80", u"?"},
        DecodeCase{"lone 0xFD", encShiftJIS, "\xFD", u"?"}));

// Indexes -1, 5 and 100 are all refused with -1. The destinations start as 'a' and must still hold
// it, which shows that a refused call writes nothing.
TEST(EncodingTest, BadIndexIsRefused) {
  char16_t unit = u'a';
  char byte = 'a';
  for (int index : {-1, 5, 100}) {
    EXPECT_EQ(DecodeBytes(index, "a", 1, &unit, 1), -1);
    EXPECT_EQ(EncodeUnits(index, u"a", 1, &byte, 1), -1);
  }
  EXPECT_EQ(unit, u'a');
  EXPECT_EQ(byte, 'a');
}

// Known pairs are tested in both directions, for example Shift_JIS 0x82A0 and JIS 0x2422. Codes
// below 0x100 pass through unchanged. Row 0x7F maps to lead byte 0xF0 (0xF040 and 0x7F21), and the
// sequence continues with 0xF09F and 0x8021.
TEST(EncodingTest, ShiftJISArithmetic) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0x8140, 0x2121}, {0x817E, 0x215F}, {0x8180, 0x2160}, {0x819E, 0x217E}, {0x819F, 0x2221},
      {0x81FC, 0x227E}, {0x82A0, 0x2422}, {0x9FFC, 0x5E7E}, {0xE040, 0x5F21}, {0xEAA4, 0x7426},
      {0xF040, 0x7F21}, {0xF09F, 0x8021}, {0x0041, 0x0041}, {0x00B1, 0x00B1},
  };
  for (const auto& [sjis, jis] : cases) {
    EXPECT_EQ(ShiftJISToJIS(sjis), jis) << std::hex << sjis;
    EXPECT_EQ(JISToShiftJIS(jis), sjis) << std::hex << jis;
  }
  // Every row/cell survives the trip through Shift_JIS.
  for (unsigned row = 0x21; row <= 0x7F; ++row) {
    for (unsigned cell = 0x21; cell <= 0x7E; ++cell) {
      // Builds the row/cell code with the row in the high byte, for example row 0x24 and cell 0x22
      // give 0x2422.
      const auto jis = static_cast<std::uint16_t>(row << 8 | cell);
      ASSERT_EQ(ShiftJISToJIS(JISToShiftJIS(jis)), jis) << std::hex << jis;
    }
  }
}

// EUCToJIS clears the high bit of both bytes (0xA4A2 gives 0x2422) and strips the 0x8E prefix from
// single-byte codes. 0xA430 stays as it is because its second byte has no high bit. JISToEUC adds
// the 0x8E prefix only for 0xA0 to 0xDF, so 0xE0 and 0x80 come back unchanged.
TEST(EncodingTest, EUCArithmetic) {
  const std::pair<std::uint16_t, std::uint16_t> toJIS[] = {
      {0x8EB1, 0x00B1}, {0x8E41, 0x0041}, {0xA4A2, 0x2422}, {0xA430, 0xA430}, {0xF4A6, 0x7426},
  };
  for (const auto& [euc, jis] : toJIS) EXPECT_EQ(EUCToJIS(euc), jis) << std::hex << euc;
  const std::pair<std::uint16_t, std::uint16_t> toEUC[] = {
      {0x2422, 0xA4A2}, {0x00B1, 0x8EB1}, {0x00A0, 0x8EA0}, {0x00DF, 0x8EDF},
      {0x00E0, 0x00E0}, {0x0080, 0x0080}, {0x0041, 0x0041},
  };
  for (const auto& [jis, euc] : toEUC) EXPECT_EQ(JISToEUC(jis), euc) << std::hex << jis;
}

// Except U+0080 and U+F8F1-F8F3: their single bytes 0x80 and 0xFD-0xFF are
// lead bytes to the Shift_JIS decoder (see the DecodeTest cases).
TEST(EncodingTest, UnitsRoundTripWhereTheTablesAgree) {
  // Only units whose table mapping returns to the same unit are tried. One-way entries, which
  // share a code with another unit, cannot round-trip and are skipped.
  for (unsigned unit = 0x80; unit <= 0xFFFF; ++unit) {
    const int jis = UnicodeToJIS(static_cast<char16_t>(unit));
    if (jis < 0 || JISToUnicode(static_cast<std::uint16_t>(jis)) != static_cast<int>(unit)) continue;
    if (unit == 0x80 || (unit >= 0xF8F1 && unit <= 0xF8F3)) {
      EXPECT_EQ(Encode(encShiftJIS, std::u16string(1, static_cast<char16_t>(unit))).size(), 1u);
      continue;
    }
    const std::u16string one(1, static_cast<char16_t>(unit));
    ASSERT_EQ(Decode(encShiftJIS, Encode(encShiftJIS, one)), one) << std::hex << unit;
    ASSERT_EQ(Decode(encEUCJP, Encode(encEUCJP, one)), one) << std::hex << unit;
    // Codes below 0x100 are left out of the ISO-2022-JP check because its one-byte mode decodes a
    // high byte as the unit of the same value, not as the table's character.
    if (jis >= 0x100) {
      ASSERT_EQ(Decode(encISO2022JP, Encode(encISO2022JP, one)), one) << std::hex << unit;
    }
  }
}

// A null destination returns the full count. So does a capacity too small for the result, and in
// that case only `capacity` elements are written, possibly cutting a character in half. For
// example, capacity 3 for two Shift_JIS pairs writes "\x82\xA0\x82" and still returns 4. A length
// of -1 reads up to the NUL and counts it.
TEST(EncodingTest, CountingPassAndCapacity) {
  const char sjis[] = "\x82\xA0\x82\xA2\x82\xA4";  // three hiragana
  EXPECT_EQ(ShiftJISToUnicode(sjis, 6, nullptr, 0), 3);
  EXPECT_EQ(ShiftJISToUnicode(sjis, 4, nullptr, 100), 2);
  EXPECT_EQ(ShiftJISToUnicode(sjis, -1, nullptr, 0), 4);  // -1 also counts the terminator

  std::u16string units(5, u'#');
  EXPECT_EQ(ShiftJISToUnicode(sjis, 6, units.data(), 2), 3);
  EXPECT_EQ(units, u"\u3042\u3044###");
  EXPECT_EQ(ShiftJISToUnicode(sjis, -1, units.data(), 5), 4);
  EXPECT_EQ(units, u"\u3042\u3044\u3046\0#"s);

  std::string bytes(6, '#');
  EXPECT_EQ(UnicodeToShiftJIS(u"\u3042\u3044", 2, bytes.data(), 3), 4);
  EXPECT_EQ(bytes, "\x82\xA0\x82###");
  // A non-null destination with capacity 0 is left untouched, and the count of 3 is still
  // returned.
  EXPECT_EQ(UnicodeToEUC(u"\u3042x", 2, bytes.data(), 0), 3);
  EXPECT_EQ(bytes, "\x82\xA0\x82###");
  EXPECT_EQ(UnicodeToEUC(u"\u3042x", -1, bytes.data(), 6), 4);
  EXPECT_EQ(bytes, "\xA4\xA2x\0##"s);
  EXPECT_EQ(UnicodeToEUC(u"\u3042x", 2, bytes.data(), -5), 3);  // a negative capacity writes nothing
  EXPECT_EQ(bytes, "\xA4\xA2x\0##"s);

  // ASCII runs are moved in blocks; the capacity still cuts them exactly.
  std::u16string wide(12, u'#');
  // All 11 units are counted, but the block copy of the ASCII run stops at the capacity of 5,
  // leaving the rest of the buffer as '#'.
  EXPECT_EQ(DecodeBytes(encEUCJP, "abcdefghijk", 11, wide.data(), 5), 11);
  EXPECT_EQ(wide, u"abcde#######");
  std::string narrow(12, '#');
  EXPECT_EQ(UnicodeToShiftJIS(u"abcdefghijk", 11, narrow.data(), 6), 11);
  EXPECT_EQ(narrow, "abcdef######");

  // A null source gives 0 both with length -1 and with an explicit length of 5, so the length is
  // not read from a null pointer.
  EXPECT_EQ(ShiftJISToUnicode(nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(UnicodeToShiftJIS(nullptr, 5, nullptr, 0), 0);
}

// UTF-8 is handed to the shared core conversion. The two-pass counting still applies: capacity 1
// writes one unit but returns 2.
TEST(EncodingTest, UTF8GoesThroughTheCoreConversion) {
  EXPECT_EQ(Decode(encUTF8, "\xE3\x81\x82" "a"), u"\u3042a");
  EXPECT_EQ(Decode(encUTF8, "\xF0\x9F\x98\x80"), u"\xF600");  // bits above 16 are lost
  EXPECT_EQ(Encode(encUTF8, u"\uFF71\u3042"), "\xEF\xBD\xB1\xE3\x81\x82");
  std::u16string units(3, u'#');
  EXPECT_EQ(DecodeBytes(encUTF8, "\xE3\x81\x82\xE3\x81\x84", 6, units.data(), 1), 2);
  EXPECT_EQ(units, u"\u3042##");
}

// Matching ignores letter case. Unknown names, "utf8", "utf-16le", the empty string and null all
// give 0, the same index as shift_jis. GetEncodingName answers only indexes 0 to 3, even though
// EncodingNameTable also holds "utf-16" at 4 and ends with null at 5.
TEST(EncodingTest, Names) {
  const std::pair<const char*, int> lookups[] = {
      {"shift_jis", 0}, {"SHIFT_JIS", 0}, {"Shift_JIS", 0}, {"utf-8", 1},   {"UTF-8", 1},
      {"Iso-2022-JP", 2}, {"EUC-JP", 3},  {"utf-16", 4},    {"UTF-16", 4},  {"utf8", 0},
      {"utf-16le", 0},  {"euc-j", 0},     {"", 0},          {nullptr, 0},
  };
  for (const auto& [name, index] : lookups) EXPECT_EQ(GetEncodingIndex(name), index) << (name ? name : "null");
  // '_' and 0x7F, '-' and 0x0D differ only in bit 5: folding touches letters only.
  EXPECT_EQ(GetEncodingIndex("shift\x7Fjis"), 0);
  // EUC followed by carriage return and JP.
  EXPECT_EQ(GetEncodingIndex("EUC\x0DJP"), 0);

  EXPECT_STREQ(GetEncodingName(0), "shift_jis");
  EXPECT_STREQ(GetEncodingName(1), "utf-8");
  EXPECT_STREQ(GetEncodingName(2), "iso-2022-jp");
  EXPECT_STREQ(GetEncodingName(3), "euc-jp");
  EXPECT_EQ(GetEncodingName(4), nullptr);
  EXPECT_EQ(GetEncodingName(-1), nullptr);
  EXPECT_EQ(GetEncodingName(5), nullptr);
  EXPECT_STREQ(EncodingNameTable[4], "utf-16");
  EXPECT_EQ(EncodingNameTable[5], nullptr);
}

}  // namespace

namespace {

// The message DecodeText and EncodeText return for a refused index. It is compared as the text
// behind the result pointer.
const char kInvalidEncoding[] = "不正な文字エンコーディングが指定されました。";

// Each destination starts longer than its result, which shows that the old contents are replaced,
// not kept or appended to. The trailing 0xB1 gives U+00B1 under ISO-2022-JP but half-width
// katakana elsewhere.
TEST(DecodeTextTest, ReplacesTheDestination) {
  const std::pair<int, EString> cases[] = {
      {encShiftJIS, EString("\x82\xA0\xB1")},
      {encUTF8, EString("\xE3\x81\x82\xEF\xBD\xB1")},
      {encISO2022JP, EString("\x1B$B\x24\x22\x1B(B\xB1")},
      {encEUCJP, EString("\xA4\xA2\x8E\xB1")},
  };
  for (const auto& [index, bytes] : cases) {
    EWideString text(u"previous content that is longer");
    EXPECT_EQ(DecodeText(text, bytes, index), oslErrorSuccess) << index;
    const std::u16string expected = index == encISO2022JP ? u"\u3042\u00B1" : u"\u3042\uFF71";
    EXPECT_EQ(std::u16string(text.GetText(), text.GetLength()), expected) << index;
  }
  EWideString text(u"x");
  // Five UTF-16 bytes give two units: U+3042 and a NUL kept inside the text, and the odd fifth
  // byte is dropped. An empty input then leaves an empty text.
  EXPECT_EQ(DecodeText(text, EString("\x42\x30\0\0A", 5), encUTF16), oslErrorSuccess);
  EXPECT_EQ(std::u16string(text.GetText(), text.GetLength()), u"\u3042\0"s);
  EXPECT_EQ(DecodeText(text, EString(), encShiftJIS), oslErrorSuccess);
  EXPECT_EQ(text.GetLength(), 0u);
}

// A refused index gives a message result, not an error code. EncodeText must return that very same
// value, and neither destination may change.
TEST(DecodeTextTest, BadIndexReturnsTheMessageAndLeavesTheDestination) {
  for (int index : {-1, 5, 1000}) {
    EWideString text(u"kept");
    const OSLResult result = DecodeText(text, EString("abc"), index);
    ASSERT_TRUE(oslIsMessageResult(result));
    EXPECT_STREQ(reinterpret_cast<const char*>(result), kInvalidEncoding);
    EXPECT_TRUE(text == u"kept");

    EString bytes("kept");
    EXPECT_EQ(EncodeText(bytes, EWideString(u"abc"), index), result);
    EXPECT_TRUE(bytes == "kept");
  }
}

// Results larger than the memory left fail as a general failure, in every
// encoding and both directions, instead of leaving a shortened text.
TEST(DecodeTextTest, ResultsWithoutMemoryFail) {
  // 200000 elements is large enough that the conversion has to allocate. The heap is made to fail
  // only while the conversions run.
  const EString bytes(std::string(200000, 'a').c_str());
  const EWideString units(std::u16string(200000, u'a').c_str());
  oslHeapHookNoMemory([](int) { return 1; });  // do not retry
  platform::FailRegionCommits(-1);
  OSLResult decoded[encCount];
  OSLResult encoded[encCount];
  for (int index = 0; index < encCount; ++index) {
    EWideString text;
    decoded[index] = DecodeText(text, bytes, index);
    EString out;
    encoded[index] = EncodeText(out, units, index);
  }
  // Memory is restored before any expectation is checked, so the test framework's own allocations
  // are not refused. The results are kept in arrays until then.
  platform::FailRegionCommits(0);
  oslHeapHookNoMemory(nullptr);
  for (int index = 0; index < encCount; ++index) {
    EXPECT_EQ(decoded[index], oslErrorGeneral) << index;
    EXPECT_EQ(encoded[index], oslErrorGeneral) << index;
  }
}

// U+20AC has no mapping in the Japanese encodings and becomes "?". UTF-8 and UTF-16 keep it, and
// UTF-16 writes low byte first.
TEST(EncodeTextTest, ReplacesTheDestination) {
  const std::pair<int, std::string> cases[] = {
      {encShiftJIS, "\x82\xA0\xB1?"},
      {encUTF8, "\xE3\x81\x82\xEF\xBD\xB1\xE2\x82\xAC"},
      {encISO2022JP, "\x1B$B\x24\x22\x1B(B\xB1?"},
      {encEUCJP, "\xA4\xA2\x8E\xB1?"},
      {encUTF16, "\x42\x30\x71\xFF\xAC\x20"},
  };
  for (const auto& [index, expected] : cases) {
    EString bytes("previous content that is longer");
    EXPECT_EQ(EncodeText(bytes, EWideString(u"\u3042\uFF71\u20AC"), index), oslErrorSuccess) << index;
    EXPECT_EQ(std::string(bytes.GetText(), bytes.GetLength()), expected) << index;
  }
  EString bytes("x");
  // Encoding an empty text empties a destination that held "x".
  EXPECT_EQ(EncodeText(bytes, EWideString(), encEUCJP), oslErrorSuccess);
  EXPECT_EQ(bytes.GetLength(), 0u);
}

// Shift_JIS and EUC-JP text is converted into room for two bytes per
// non-ASCII unit; half-width katakana and unmapped units take one, and the
// room they leave must not stay with the string.
TEST(EncodeTextTest, KeepsLittleRoomBeyondTheText) {
  // 100 half-width katakana take 100 bytes, while the two-byte reservation was 200. The check
  // below then allows at most 12 spare bytes, 100/8.
  const std::u16string texts[] = {
      std::u16string(100, u'\uFF71'),                       // one byte each: half the room unused
      std::u16string(100, u'\u20AC'),                       // "?" each
      std::u16string(64, u'\u3042') + u"\uFF71\uFF72abc",  // nearly all two bytes
      u"plain ASCII",
  };
  for (int index : {encShiftJIS, encEUCJP}) {
    for (const std::u16string& text : texts) {
      EString bytes("previous");
      const EWideString units(text.data(), static_cast<std::uint32_t>(text.size()));
      ASSERT_EQ(EncodeText(bytes, units, index), oslErrorSuccess);
      const std::string expected = Encode(index, text);
      EXPECT_EQ(std::string(bytes.GetText(), bytes.GetLength()), expected) << index;
      // Spare capacity must not exceed one eighth of the final length, so any unused half of the
      // two-byte reservation has to be released.
      EXPECT_LE(bytes.GetCapacity() - bytes.GetLength(), bytes.GetLength() / 8) << index << " " << text.size();
    }
  }
}

}  // namespace

/*
 * Checks UTF8ToUnicode and UnicodeToUTF8 against a bit-level rule. Decoding takes each lead byte's
 * follower count from its high bits and keeps only the low 16 bits of the value. Encoding turns
 * each 16-bit unit into one to three bytes on its own. Decode and Encode call a conversion twice:
 * first with a null destination to learn the length, then into a buffer of exactly that size.
 * ReferenceDecode and ReferenceEncode restate the rule one unit at a time. The run test compares
 * the conversions with them around ASCII runs of many lengths and with destinations cut at many
 * points.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"

namespace {

// The sizing call and the filling call must agree on the count, so a conversion whose length
// changes between the two passes fails here.
std::u16string Decode(const std::string& bytes) {
  int n = UTF8ToUnicode(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string units(static_cast<std::size_t>(n), u'\0');
  EXPECT_EQ(UTF8ToUnicode(bytes.data(), static_cast<int>(bytes.size()), units.data(), n), n);
  return units;
}

// The same two passes as Decode, from units to bytes.
std::string Encode(const std::u16string& units) {
  int n = UnicodeToUTF8(units.data(), static_cast<int>(units.size()), nullptr, 0);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  EXPECT_EQ(UnicodeToUTF8(units.data(), static_cast<int>(units.size()), bytes.data(), n), n);
  return bytes;
}

TEST(Utf8, DecodesByTheBitRuleAlsoForMalformedInput) {
  struct Case {
    std::string Bytes;
    std::u16string Units;
  } cases[] = {
      {"A", u"A"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE3\x81\x82", u"\u3042"},
      {"\xF0\x9F\x98\x80", u"\uF600"},        // bits above 16 are lost
      {"\x80\x41", u"\u0001"},                // stray continuation: lead with one follower
      {"\xC3\x41", u"\u00C1"},                // followers are not checked
      {"\xE3\x81", u"\u00C1"},                // a cut sequence uses the bytes present
      {"\xFC\x80\x80\x80\x80\x81x", u"\u0001x"},  // five followers at most
      {"\xFF\x80\x80\x80\x80\x80", std::u16string(1, u'\0')},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.Bytes), c.Units);
}

TEST(Utf8, EncodesEachUnitOnItsOwn) {
  struct Case {
    std::u16string Units;
    std::string Bytes;
  } cases[] = {
      {u"A", "A"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u3042", "\xE3\x81\x82"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},  // each surrogate half on its own
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.Units), c.Bytes);
}

TEST(Utf8, CountsTheTerminatorWithMinusOneAndNeverOverrunsTheDestination) {
  // With a length of -1 the source is read up to and including its terminator, so the count
  // includes it: one unit plus the terminator gives 2, and three bytes plus the terminator give 4.
  EXPECT_EQ(UTF8ToUnicode("\xE3\x81\x82", -1, nullptr, 0), 2);
  EXPECT_EQ(UnicodeToUTF8(u"\u3042", -1, nullptr, 0), 4);
  // A lead byte right before the terminator does not swallow it.
  char16_t units[3] = {u'#', u'#', u'#'};
  // The lead 0xE3 takes no followers because the terminator ends the input, so the result is 'a',
  // one unit from 0xE3 and the terminator: 3 units.
  EXPECT_EQ(UTF8ToUnicode("a\xE3", -1, units, 3), 3);
  EXPECT_EQ(units[2], u'\0');

  char bytes[3] = {'#', '#', '#'};
  // The return is the full length, 6, even though the capacity is 2; bytes[2] keeping '#' shows
  // that nothing is written past the capacity.
  EXPECT_EQ(UnicodeToUTF8(u"\u3042\u3042", 2, bytes, 2), 6);
  EXPECT_EQ(bytes[2], '#');
  EXPECT_EQ(UTF8ToUnicode(nullptr, -1, nullptr, 0), 0);
}

// Unit by unit, as the rule reads: what the conversions must give whatever
// runs they take at once.
std::u16string ReferenceDecode(const std::string& bytes) {
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned lead = static_cast<unsigned char>(bytes[i++]);
    if (lead < 0x80) {
      units += static_cast<char16_t>(lead);
      continue;
    }
    // The follower count comes from the bits under the top bit. 0xC3 has 0x20 clear, so it takes 1
    // follower; 0xE3 has 0x20 set and 0x10 clear, so it takes 2. The count stops at 5, so 0xFC and
    // 0xFF both take 5, and a stray 0x80 to 0xBF takes 1.
    int followers = 1;
    unsigned bit = 0x20;
    while (followers < 5 && (lead & bit)) {
      ++followers;
      bit >>= 1;
    }
    // bit - 1 masks the payload below the last bit tested. For 0xE3 the mask is 0x0F and the value
    // is 3. For 0xFF the mask is 1, and five zero followers shift that 1 to bit 30, which the
    // char16_t cast drops, giving the test's 0 unit.
    std::uint32_t value = lead & (bit - 1);
    // Stops at the end of the input, so a cut sequence uses only the bytes present: E3 81 gives 3
    // << 6 | 1 = 0xC1.
    for (int f = 0; f < followers && i < bytes.size(); ++f)
      value = value << 6 | (static_cast<unsigned char>(bytes[i++]) & 0x3F);
    units += static_cast<char16_t>(value);
  }
  return units;
}

std::string ReferenceEncode(const std::u16string& units) {
  std::string bytes;
  // Each unit is encoded alone, so a surrogate half becomes its own three-byte sequence.
  for (const char16_t u : units) {
    if (u < 0x80) {
      bytes += static_cast<char>(u);
    } else if (u < 0x800) {
      // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      bytes += static_cast<char>(0xC0 | (u >> 6));
      bytes += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      bytes += static_cast<char>(0xE0 | (u >> 12));
      bytes += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return bytes;
}

// ASCII runs of every length around non-ASCII pieces at every offset, and
// destinations that end anywhere, also inside a run.
TEST(Utf8, RunsOfASCIIConvertAsSingleUnits) {
  // 0x7F and 0x80 sit on either side of the one-byte/two-byte edge, and 0xFFFF is the largest
  // unit.
  const std::u16string pieces[] = {u"\u00E9", u"\u3042", u"\uFFFF", u"\u007F", u"\u0080"};
  for (int before = 0; before <= 17; ++before) {
    for (const std::u16string& piece : pieces) {
      std::u16string units(static_cast<std::size_t>(before), u'a');
      // Distinct characters, so that a copy shifted by even one unit does not compare equal.
      for (int k = 0; k < before; ++k) units[k] = static_cast<char16_t>(u'!' + k);
      units += piece;
      units += u"0123456789abcdefgh";
      const std::string bytes = ReferenceEncode(units);
      SCOPED_TRACE(before);
      EXPECT_EQ(Encode(units), bytes);
      EXPECT_EQ(Decode(bytes), units);
      // The last 9 bytes fall in the 18-unit ASCII tail, so cutting them and adding a lone 0xE3
      // leaves the input ending in a cut sequence.
      EXPECT_EQ(Decode(bytes.substr(0, bytes.size() - 9) + "\xE3"), ReferenceDecode(bytes.substr(0, bytes.size() - 9) + "\xE3"));
      const int n = static_cast<int>(bytes.size());
      // The output is pre-filled with '#' so that any write past the capacity shows. The return
      // must still be the full length n.
      for (int capacity = 0; capacity <= n; capacity += 3) {
        std::string out(static_cast<std::size_t>(n), '#');
        EXPECT_EQ(UnicodeToUTF8(units.data(), static_cast<int>(units.size()), out.data(), capacity), n);
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(capacity)), bytes.substr(0, static_cast<std::size_t>(capacity)));
        EXPECT_EQ(out.substr(static_cast<std::size_t>(capacity)), std::string(static_cast<std::size_t>(n - capacity), '#'));
      }
      const int m = static_cast<int>(units.size());
      for (int capacity = 0; capacity <= m; capacity += 3) {
        std::u16string out(static_cast<std::size_t>(m), u'#');
        EXPECT_EQ(UTF8ToUnicode(bytes.data(), n, out.data(), capacity), m);
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(capacity)), units.substr(0, static_cast<std::size_t>(capacity)));
        EXPECT_EQ(out.substr(static_cast<std::size_t>(capacity)), std::u16string(static_cast<std::size_t>(m - capacity), u'#'));
      }
    }
  }
}

TEST(Utf8, StringWrappers) {
  const EWideString wide = UTF8ToUnicode("\xE3\x81\x82z");
  EXPECT_EQ(std::u16string(wide.GetBuffer(), wide.GetLength()), u"\u3042z");
  const EString bytes = UnicodeToUTF8(wide);
  EXPECT_STREQ(bytes.GetBuffer(), "\xE3\x81\x82z");
  // Empty input in each direction gives a wrapper of length 0.
  EXPECT_EQ(UTF8ToUnicode("").GetLength(), 0u);
  EXPECT_EQ(UnicodeToUTF8(u"").GetLength(), 0u);
}

}  // namespace

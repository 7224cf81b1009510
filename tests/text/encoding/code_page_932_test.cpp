// Code page 932 as Windows converts it: its own characters, the single bytes
// glibc lacks, nothing of what the JIS tables add, and the key text of
// passwords.
#include "text/encoding/code_page_932.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "iconv_helper.h"
#include "text/encoding/jis_code.h"

namespace {

using kura_test::Iconv;

struct Pair {
  std::string Bytes;
  std::u16string Text;
};

// Both ways, through the buffer conversions and the string forms.
const Pair kCharacters[] = {
    {"a\\~", u"a\\~"},  // 0x5C and 0x7E are ASCII, as on Windows
    {"\x80", u"\u0080"},
    {"\xA0", u"\uF8F0"},
    {"\xFD\xFE\xFF", u"\uF8F1\uF8F2\uF8F3"},
    {"\xB1\xDF", u"\uFF71\uFF9F"},             // half-width katakana
    {"\x82\xA0\x95\x5C", u"\u3042\u8868"},      // あ表: a trail byte 0x5C
    {"\x81\x60\x81\x5C", u"\uFF5E\u2015"},      // ～―, as code page 932 has them
    {"\x87\x40\xF0\x40", u"\u2460\uE000"},      // NEC row 13, the first user-defined row
};

TEST(CodePage932, ConvertsItsCharactersBothWays) {
  for (const Pair& p : kCharacters) {
    SCOPED_TRACE(p.Bytes);
    EXPECT_EQ(code_page_932::Decode(p.Bytes), p.Text);
    EXPECT_EQ(code_page_932::Encode(p.Text), p.Bytes);
    std::u16string wide(p.Text.size(), u'#');
    EXPECT_EQ(code_page_932::ToWide(p.Bytes.data(), int(p.Bytes.size()), wide.data(), int(wide.size())),
              int(p.Text.size()));
    EXPECT_EQ(wide, p.Text);
    std::string bytes(p.Bytes.size(), '#');
    EXPECT_EQ(code_page_932::FromWide(p.Text.data(), int(p.Text.size()), bytes.data(), int(bytes.size())),
              int(p.Bytes.size()));
    EXPECT_EQ(bytes, p.Bytes);
  }
}

// Bytes that are no character: a lead byte without a valid trail byte, a
// pair or a single byte without a character, and the cells the JIS tables
// fill from JIS X 0212, which Windows leaves empty.
TEST(CodePage932, RefusesBytesThatAreNoCharacter) {
  const Pair cases[] = {
      {"\x81/x", u"\uFFFD/x"},          // '/' is no trail byte
      {"a\x81", u"a\uFFFD"},            // a lead byte at the end
      {"\x81\x7F", u"\uFFFD\x7F"},      // 0x7F is no trail byte
      {"\xEB\x40", u"\uFFFD@"},         // an empty row
      {"\x86\x50", u"\uFFFDP"},         // é in the tables' JIS X 0212 cells
      {"\x85\x40", u"\uFFFD@"},         // another of them
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.Bytes);
    EXPECT_EQ(code_page_932::Decode(c.Bytes), std::nullopt);
    std::u16string wide(c.Text.size(), u'#');
    EXPECT_EQ(code_page_932::ToWide(c.Bytes.data(), int(c.Bytes.size()), wide.data(), int(wide.size())),
              int(c.Text.size()));
    EXPECT_EQ(wide, c.Text);
  }
  // A valid pair whose trail byte is 0x5C stays one character.
  EXPECT_EQ(code_page_932::Decode("\x81\\x"), u"\u2015x");
}

// Characters the code page does not have, though the JIS tables give
// Shift_JIS codes for them (one-way entries, JIS X 0212): Windows would
// write another character or '?', so they have no form.
TEST(CodePage932, EncodesOnlyItsOwnCharacters) {
  const std::u16string lacking[] = {u"\u00E9", u"\u00A5", u"\u203E", u"\u301C", u"\u4E02",
                                    u"\u20AC", u"\uAC00", u"\xD800", u"\U0001F600"};
  for (const std::u16string& text : lacking) {
    SCOPED_TRACE(int(text[0]));
    EXPECT_EQ(code_page_932::Encode(text), std::nullopt);
    char out[4] = {};
    EXPECT_EQ(code_page_932::FromWide(text.data(), int(text.size()), out, 4), 1);  // a pair is one '?'
    EXPECT_EQ(out[0], '?');
  }
}

TEST(CodePage932, FollowsThePlatformBufferConventions) {
  EXPECT_EQ(code_page_932::ToWide("\x82\xA0z", -1, nullptr, 0), 3);  // あ, z, terminator
  EXPECT_EQ(code_page_932::FromWide(u"\u3042z", -1, nullptr, 0), 4);
  char out[3] = {'#', '#', '#'};
  EXPECT_EQ(code_page_932::FromWide(u"\u3042\u3044", 2, out, 2), 4);  // the full count, 2 written
  EXPECT_EQ(std::string(out, 3), "\x82\xA0#");
  EXPECT_EQ(code_page_932::ToWide(nullptr, -1, nullptr, 0), 0);
  const char lead[] = {char(0x81), char(0x9F), char(0xE0), char(0xFC)};
  for (char b : lead) EXPECT_TRUE(code_page_932::IsLeadByte(static_cast<unsigned char>(b)));
  const char single[] = {'\\', char(0x80), char(0xA0), char(0xDF), char(0xFD)};
  for (char b : single) EXPECT_FALSE(code_page_932::IsLeadByte(static_cast<unsigned char>(b)));
}

// glibc's CP932 is Microsoft's table without the single bytes 0x80, 0xA0
// and 0xFD-0xFF. Every pair decoded here is glibc's character; the pairs
// glibc decodes and this does not are the code page's characters the JIS
// tables leave out: the nine NEC repeats of row 2, the NEC-selected and IBM
// extension rows (lead bytes 0xED, 0xEE, 0xFA-0xFC) and the user-defined
// rows after the first (lead bytes 0xF0-0xF9).
TEST(CodePage932, AgreesWithGlibcOnEveryPair) {
  Iconv glibc("UTF-16LE", "CP932");
  ASSERT_TRUE(glibc.valid());
  int refusedNECRepeats = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!code_page_932::IsLeadByte(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const std::string bytes = {char(lead), char(trail)};
      const std::optional<std::u16string> ours = code_page_932::Decode(bytes);
      const std::optional<std::string> theirs = glibc.Convert(bytes);
      SCOPED_TRACE(lead * 256 + trail);
      if (ours) {
        ASSERT_TRUE(theirs);
        EXPECT_EQ(*theirs, std::string(reinterpret_cast<const char*>(ours->data()), 2));
        continue;
      }
      if (!theirs) continue;
      const bool extension = lead == 0xED || lead == 0xEE || lead >= 0xFA;
      const bool laterUserRow = lead >= 0xF0 && lead <= 0xF9 && !(lead == 0xF0 && trail <= 0x9E);
      if (lead == 0x87) {
        ++refusedNECRepeats;
      } else {
        EXPECT_TRUE(extension || laterUserRow);
      }
    }
  }
  EXPECT_EQ(refusedNECRepeats, 9);
}

// Each character encoded here encodes the same in glibc's CP932 (but for
// what glibc lacks), and decodes back to itself.
TEST(CodePage932, EncodesAsGlibcAndRoundTrips) {
  Iconv glibc("CP932", "UTF-16LE");
  ASSERT_TRUE(glibc.valid());
  int encoded = 0;
  for (int unit = 0x80; unit <= 0xFFFF; ++unit) {
    const std::u16string text(1, char16_t(unit));
    const std::optional<std::string> ours = code_page_932::Encode(text);
    if (!ours) continue;
    ++encoded;
    SCOPED_TRACE(unit);
    EXPECT_EQ(code_page_932::Decode(*ours), text);
    if (unit == 0x80 || (unit >= 0xF8F0 && unit <= 0xF8F3)) continue;
    EXPECT_EQ(glibc.Convert(std::string_view(reinterpret_cast<const char*>(text.data()), 2)), *ours);
  }
  EXPECT_GT(encoded, 7000);
}

TEST(CodePage932, KeyTextIsTheCodePageBytesOfThePassword) {
  struct Case {
    std::u16string Password;
    std::optional<std::string> Key;
  };
  const Case cases[] = {
      {u"secret", "secret"},
      {u"パスワード", "\x83\x70\x83\x58\x83\x8F\x81\x5B\x83\x68"},
      {u"〜", "\x81\x60"},                   // the JIS wave dash keys as code page 932's ～
      {u"～", "\x81\x60"},
      {u"ﾊﾟｽ", "\xCA\xDF\xBD"},              // half-width katakana: single bytes
      {u"¢£¬‖", "\x81\x91\x81\x92\x81\xCA\x81\x61"},
      {u"a€", std::nullopt},
      {u"¥100", std::nullopt},                // code page 932 has only the backslash there
      {u"‾", std::nullopt},
      {u"café", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Password.begin(), c.Password.end()));
    EXPECT_EQ(code_page_932::EncodeKeyText(c.Password), c.Key);
  }
  // The five JIS forms are the characters the tables give the same cell.
  const std::u16string jis = u"\u00A2\u00A3\u00AC\u2016\u301C", own = u"\uFFE0\uFFE1\uFFE2\u2225\uFF5E";
  for (std::size_t i = 0; i < jis.size(); ++i) EXPECT_EQ(UnicodeToJIS(jis[i]), UnicodeToJIS(own[i])) << i;
}

}  // namespace

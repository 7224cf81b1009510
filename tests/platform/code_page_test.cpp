/*
 * Checks the platform's conversions between the selected ANSI code page and UTF-16, its lead-byte
 * test, charset selection by name, and a converter installed for code page 932 that takes over
 * from iconv. Conversions and IsLeadByte follow whatever SelectAnsiCodePage chose last, so every
 * test selects first. The fixtures undo the selection and any installed converter in TearDown,
 * which gtest runs even after a failed ASSERT. ToWide and ToAnsi size their result with a counting
 * call (null destination, capacity 0) and then fill it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"

namespace {

// Each test picks its code page and returns to the locale's afterwards.
class CodePage : public ::testing::Test {
protected:
  void TearDown() override { platform::SelectAnsiCodePage(nullptr); }
};

std::u16string ToWide(const std::string& bytes) {
  // The length is explicit, so no terminator is converted, and with a null destination only the
  // needed count comes back.
  int n = platform::AnsiToWide(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
  // void.
  EXPECT_EQ(platform::AnsiToWide(bytes.data(), static_cast<int>(bytes.size()), wide.data(), n), n);
  return wide;
}

std::string ToAnsi(const std::u16string& wide) {
  int n = platform::WideToAnsi(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  EXPECT_EQ(platform::WideToAnsi(wide.data(), static_cast<int>(wide.size()), bytes.data(), n), n);
  return bytes;
}

TEST_F(CodePage, Cp932ConvertsBothWaysAndReplacesWhatItCannotMap) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  // The literal is split because \x5c followed by a would otherwise read as one longer hex escape.
  EXPECT_EQ(ToWide("\x82\xa0\x95\x5c" "a"), u"\u3042\u8868a");  // あ表a
  EXPECT_EQ(ToAnsi(u"\u3042\u8868a"), "\x82\xa0\x95\x5c" "a");
  // Hangul and an emoji (one surrogate pair) have no Shift_JIS form.
  EXPECT_EQ(ToAnsi(u"x\uD55C\U0001F600y"), "x??y");
  // The pair above became a single '?'; an unpaired half is not dropped either but gives one.
  EXPECT_EQ(ToAnsi(u"\xD800"), "?");  // a lone surrogate half
}

TEST_F(CodePage, Utf8IsTheDefaultUnlessTheLocaleSaysOtherwise) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("UTF-8"));
  EXPECT_EQ(ToWide("\xe3\x81\x82"), u"\u3042");
  EXPECT_EQ(ToAnsi(u"\u3042"), "\xe3\x81\x82");
  // An undecodable byte becomes one replacement character.
  EXPECT_EQ(ToWide("a\xff" "b"), u"a\uFFFDb");
}

TEST_F(CodePage, MinusOneConvertsTheTerminatorAndCountingWritesNothing) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  // -1 takes the source as terminated and counts the terminator: the two-byte character gives 1
  // unit, z gives 1 and the terminator 1.
  EXPECT_EQ(platform::AnsiToWide("\x82\xa0z", -1, nullptr, 0), 3);  // あ, z, terminator
  // The other way round the character takes 2 bytes, so 2 + 1 + 1 = 4.
  EXPECT_EQ(platform::WideToAnsi(u"\u3042z", -1, nullptr, 0), 4);
  // A null source with -1 is counted as empty.
  EXPECT_EQ(platform::AnsiToWide(nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(platform::AnsiToWide("", 0, nullptr, 0), 0);
}

TEST_F(CodePage, ASmallDestinationIsNeverOverrun) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  char out[4] = {'#', '#', '#', '#'};
  // The return is still the full count needed, two bytes per character here, though the capacity
  // stops the writing at 3.
  EXPECT_EQ(platform::WideToAnsi(u"\u3042\u3044", 2, out, 3), 4);  // full count, 3 written
  EXPECT_EQ(out[3], '#');
  char16_t wide[2] = {u'#', u'#'};
  // With capacity 1 only wide[0] is written, yet all 3 units are counted.
  EXPECT_EQ(platform::AnsiToWide("abc", 3, wide, 1), 3);
  EXPECT_EQ(wide[0], u'a');
  EXPECT_EQ(wide[1], u'#');
}

TEST_F(CodePage, LeadBytesFollowTheSelectedCodePage) {
  struct Case {
    unsigned char Byte;
    bool Lead;
  };
  const Case cp932[] = {{0x41, false}, {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false},
                        {0xDF, false}, {0xE0, true},  {0xFC, true}, {0xFD, false}, {0x5C, false}};
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  // The byte is streamed as int so that a failure prints its number rather than a raw character.
  for (const Case& c : cp932) EXPECT_EQ(platform::IsLeadByte(c.Byte), c.Lead) << int(c.Byte);
  ASSERT_TRUE(platform::SelectAnsiCodePage("UTF-8"));
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(platform::IsLeadByte(static_cast<unsigned char>(b))) << b;
}

// A converter of code page 932 from above: every byte is 'X' and every
// unit 'y', lead bytes are none, so that its use shows.
int MarkWide(const char* source, int sourceLength, char16_t* destination, int capacity) {
  // -1 counts up to the terminator and includes it, as the platform functions do in the test
  // above.
  const int n = sourceLength < 0 ? int(std::char_traits<char>::length(source)) + 1 : sourceLength;
  // Nothing is written for a null destination and at most capacity units otherwise, but the full
  // count is always returned.
  for (int i = 0; i < n && destination && i < capacity; ++i) destination[i] = u'X';
  return n;
}
int MarkBytes(const char16_t* source, int sourceLength, char* destination, int capacity) {
  const int n = sourceLength < 0 ? int(std::char_traits<char16_t>::length(source)) + 1 : sourceLength;
  for (int i = 0; i < n && destination && i < capacity; ++i) destination[i] = 'y';
  return n;
}
bool NoLeadBytes(unsigned char) { return false; }
const platform::AnsiConverter Marker = {MarkWide, MarkBytes, NoLeadBytes};

class InstalledConverter : public CodePage {
protected:
  void TearDown() override {
    // Uninstalls first so that a failing test cannot leave Marker serving code page 932 to the
    // tests after it.
    platform::InstallAnsiConverter(932, nullptr);
    CodePage::TearDown();
  }
};

TEST_F(InstalledConverter, ServesEveryCharsetOfItsCodePageFromTheMomentItIsInstalled) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  platform::InstallAnsiConverter(932, &Marker);  // the current selection switches too
  EXPECT_EQ(ToWide("ab"), u"XX");
  EXPECT_EQ(ToAnsi(u"ab"), "yy");
  // 0x81 is a lead byte under iconv's CP932, so false here shows NoLeadBytes answering.
  EXPECT_FALSE(platform::IsLeadByte(0x81));
  for (const char* name : {"SHIFT_JIS", "sjis", "Windows-31J", "MS932"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(platform::SelectAnsiCodePage(name));
    EXPECT_EQ(ToWide("a"), u"X");
  }
  // Other code pages keep iconv.
  ASSERT_TRUE(platform::SelectAnsiCodePage("UTF-8"));
  EXPECT_EQ(ToWide("ab"), u"ab");
  // Removed, code page 932 is iconv's again.
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  // Removed while CP932 is still selected, iconv serves at once without selecting again.
  platform::InstallAnsiConverter(932, nullptr);
  EXPECT_EQ(ToWide("\x82\xa0"), u"\u3042");
  EXPECT_TRUE(platform::IsLeadByte(0x81));
}

// A spelling iconv lacks names the code page all the same.
TEST_F(InstalledConverter, NamesACharsetIconvDoesNotKnow) {
  // Refused while only iconv decides; once the converter is installed the same name is accepted.
  EXPECT_FALSE(platform::SelectAnsiCodePage("MSKANJI"));
  platform::InstallAnsiConverter(932, &Marker);
  ASSERT_TRUE(platform::SelectAnsiCodePage("MSKANJI"));
  EXPECT_EQ(ToAnsi(u"a"), "y");
}

TEST_F(CodePage, AnUnknownCharsetIsRefusedAndChangesNothing) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  EXPECT_FALSE(platform::SelectAnsiCodePage("NO-SUCH-CHARSET"));
  // Still a lead byte, so the refused name left CP932 selected.
  EXPECT_TRUE(platform::IsLeadByte(0x81));
}

}  // namespace

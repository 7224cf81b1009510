/*
 * Checks EDescriptionScanner and its base EStreamWideString: run-time class identity, the
 * separator and single-token character sets, token splitting compared between the two,
 * quote-bounded scanning in escaped and XML modes, CheckChar, radix look-ahead with GetInteger,
 * and LoadText decoding the rest of a file. Load replaces the string through the EWideString base
 * and rewinds, so each case starts at position 0. Token rows list the base class's result next to
 * the scanner's, showing where the two split words differently.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/text/document/description_fixture.h"
#include "text/document/description_scanner.h"

using texttest::Utf8;

namespace {

template <class Scanner>
void Load(Scanner& scanner, const char16_t* text) {
  // Assigning through the EWideString base replaces only the text, and the position is then set
  // back to 0 explicitly.
  static_cast<EWideString&>(scanner) = EWideString(text);
  scanner.SetPosition(0);
}

TEST(Scanner, ReportsTheStreamStringClass) {
  EDescriptionScanner scanner;
  // The scanner reports the base class name, yet oslDynamicCast to EStreamWideString returns the
  // same address.
  EXPECT_STREQ(scanner.GetClassName(), "EStreamWideString");
  EXPECT_TRUE(scanner.IsKindOf(&EWideString::ClassRecord));
  EXPECT_EQ(oslDynamicCast<EStreamWideString>(static_cast<OSLObject*>(&scanner)), &scanner);
}

TEST(Scanner, CharacterSetsMatchTheirMembers) {
  const std::u16string separators = u"!\"#$%&'()*+,-./:;<=>[\\]^`{|}~\x7f";
  const std::u16string singles = u"\"'(),;<>[]{}";
  // Every code below 256 is checked: all controls and the space count as separators, as do the
  // listed marks and DEL; '_', '?' and '@' do not, which is why "x_?@" scans as one word.
  for (char16_t c = 0; c < 256; ++c) {
    const bool separator = c <= 32 || separators.find(c) != std::u16string::npos;
    EXPECT_EQ(EStreamWideString::SeparatorSet.Contains(c), separator) << int(c);
    EXPECT_EQ(EStreamWideString::SingleTokenSet.Contains(c), singles.find(c) != std::u16string::npos) << int(c);
  }
  EXPECT_FALSE(EStreamWideString::SeparatorSet.Contains(u'\u3042'));
}

struct TokenCase {
  const char16_t* Text;
  const char* Token;
  int Type;
  const char* BaseToken;  // what the plain EStreamWideString takes
};

class TokenCases : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenCases, ScansOneToken) {
  EDescriptionScanner scanner;
  Load(scanner, GetParam().Text);
  // 99 is no token type, so a GetToken that never sets the type is caught; the base call passes
  // nullptr instead.
  int type = 99;
  EXPECT_EQ(Utf8(scanner.GetToken(&type)), GetParam().Token);
  EXPECT_EQ(type, GetParam().Type);

  EStreamWideString base;
  Load(base, GetParam().Text);
  EXPECT_EQ(Utf8(base.GetToken(nullptr)), GetParam().BaseToken);
}

// The scanner keeps '-', '.' and ':' inside a word but stops at '/', while the base stops at '-'.
// A run of separators ends at a blank, a word character or a single-token character such as '"'.
// Only blanks give an empty token and tokenNone.
INSTANTIATE_TEST_SUITE_P(Scanner, TokenCases,
                         testing::Values(TokenCase{u"  abc def", "abc", tokenWord, "abc"},
                                         TokenCase{u"a-b.c:d/e", "a-b.c:d", tokenWord, "a"},
                                         TokenCase{u"x_?@\u3042=", "x_?@\u3042", tokenWord, "x_?@\u3042"},
                                         TokenCase{u"\"x", "\"", tokenSingle, "\""},
                                         TokenCase{u"<>", "<", tokenSingle, "<"},
                                         TokenCase{u"=/-x", "=/-", tokenSeparators, "=/-"},
                                         TokenCase{u"=+\"", "=+", tokenSeparators, "=+"},
                                         TokenCase{u"= +", "=", tokenSeparators, "="},
                                         TokenCase{u"   ", "", tokenNone, ""}));

TEST(Scanner, EscapedModeSkipsEscapedQuotes) {
  EDescriptionScanner scanner;
  Load(scanner, u"a\\\"b\"c");
  // In escaped mode backslash-quote does not end the scan, and the backslash stays in the result;
  // the next call resumes after the quote that ended this one.
  EXPECT_EQ(Utf8(scanner.GetUntil(u'"', scanModeEscaped)), "a\\\"b");
  EXPECT_EQ(Utf8(scanner.GetUntil(u'"', scanModeEscaped)), "c");
  Load(scanner, u"a\\\"b\"c");
  // XML mode stops at the first quote, leaving the backslash as the last character.
  EXPECT_EQ(Utf8(scanner.GetUntil(u'"', scanModeXML)), "a\\");
  Load(scanner, u"a\\");  // a backslash at the very end
  EXPECT_EQ(Utf8(scanner.GetUntil(u'"', scanModeEscaped)), "a\\");
  EXPECT_TRUE(scanner.IsAtEnd());
}

TEST(Scanner, CheckCharSkipsBlanksAndConsumesOnlyMembers) {
  EDescriptionScanner scanner;
  Load(scanner, u"  /x");
  // A failed check still skips the leading blanks, moving the position to 2 without consuming '/'.
  EXPECT_EQ(scanner.CheckChar(u">"), 0);
  EXPECT_EQ(scanner.GetPosition(), 2u);
  EXPECT_EQ(scanner.CheckChar(u"/>"), u'/');
  EXPECT_EQ(scanner.GetPosition(), 3u);
  EXPECT_EQ(Utf8(scanner.GetWord()), "x");
  EXPECT_EQ(scanner.CheckChar(u"x"), 0);
}

struct RadixCase {
  const char16_t* Text;
  int Radix;
  // Radix 0 means a plain number without a suffix and -1 means no number at all.
  int Value;  // GetInteger(0)
};

class RadixCases : public testing::TestWithParam<RadixCase> {};

TEST_P(RadixCases, AnnouncesRadixAndReads) {
  EDescriptionScanner scanner;
  Load(scanner, GetParam().Text);
  EXPECT_EQ(scanner.GetNumberRadix(), GetParam().Radix);
  // The look-ahead must leave the position where it was.
  EXPECT_EQ(scanner.GetPosition(), 0u);
  EXPECT_EQ(scanner.GetInteger(0), GetParam().Value);
}

// "41H" is 0x41 = 65 and "101O" is 64 + 1 = 65. "1.5" reads only 1. "6A" and "A1H" are no numbers,
// since A is not a suffix and a hex number must begin with a digit.
INSTANTIATE_TEST_SUITE_P(Scanner, RadixCases,
                         testing::Values(RadixCase{u"65;", 0, 65}, RadixCase{u" -12", 0, -12},
                                         RadixCase{u"41H;", 16, 0x41}, RadixCase{u"1fh", 16, 0x1F},
                                         RadixCase{u"101O", 8, 65}, RadixCase{u"65t", 10, 65},
                                         RadixCase{u"1000001b", 2, 65}, RadixCase{u"1.5", 0, 1},
                                         RadixCase{u"6A", -1, 0}, RadixCase{u"A1H", -1, 0},
                                         RadixCase{u"x", -1, 0}, RadixCase{u"", -1, 0},
                                         // The look-ahead judges only the digits before the last;
                                         // reading stops at a digit the radix does not have.
                                         RadixCase{u"19O", 8, 1}));

TEST(Scanner, GetIntegerConsumesRadixSuffix) {
  EDescriptionScanner scanner;
  Load(scanner, u"41H;");
  EXPECT_EQ(scanner.GetInteger(16), 0x41);
  EXPECT_EQ(scanner.CheckChar(u";"), u';');
  // Binary 101 is 4 + 1 = 5; as with "41H", the suffix is consumed so the ';' comes next.
  Load(scanner, u"101b;");
  EXPECT_EQ(scanner.GetInteger(2), 5);
  EXPECT_EQ(scanner.CheckChar(u";"), u';');
}

}  // namespace

namespace {

struct LoadCase {
  const char* Name;
  std::string Bytes;
  // Null asks LoadText to detect the encoding from the bytes.
  const char* Encoding;  // null: detect
  std::string Text;      // UTF-8
};

class LoadTextCases : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTextCases, DecodesWholeRestOfFile) {
  texttest::StringFile file;
  // Four bytes precede the case's bytes and the file is positioned past them, so only the rest
  // must be decoded.
  file.Bytes = "skip" + GetParam().Bytes;
  file.Seek(4, seekBegin);
  EStreamWideString text;
  Load(text, u"old");
  // Old text and a nonzero position show that LoadText replaces the content and rewinds to 0.
  text.SetPosition(2);
  EXPECT_EQ(text.LoadText(&file, GetParam().Encoding), oslErrorSuccess);
  EXPECT_EQ(Utf8(text), GetParam().Text);
  EXPECT_EQ(text.GetPosition(), 0u);
}

// Detected UTF-16 drops the FF FE mark, while naming "utf-16" keeps it as U+FEFF, shown in UTF-8
// as EF BB BF. The long inputs cross the boundaries between the pieces in which LoadText reads the
// file.
INSTANTIATE_TEST_SUITE_P(
    Scanner, LoadTextCases,
    testing::Values(LoadCase{"ByteOrderMarkMeansUTF16", std::string("\xFF\xFE" "a\0\x42\x30", 6), nullptr, "a\xE3\x81\x82"},
                    LoadCase{"NamedEncoding", "\xA4\xA2", "EUC-JP", "\xE3\x81\x82"},
                    LoadCase{"NamedEncodingKeepsMark", std::string("\xFF\xFE" "a\0", 4), "utf-16",
                             "\xEF\xBB\xBF" "a"},
                    LoadCase{"GuessedUTF8", "\xE3\x81\x82 ", nullptr, "\xE3\x81\x82 "},
                    LoadCase{"GuessedShiftJIS", "\x82\xA0", nullptr, "\xE3\x81\x82"},
                    LoadCase{"AsciiIsShiftJIS", "plain", nullptr, "plain"},
                    LoadCase{"EmptyFile", "", nullptr, ""},
                    LoadCase{"LongerThanOneReadPiece", std::string(20000, 'x'), nullptr, std::string(20000, 'x')},
                    LoadCase{"ExactlyTwoReadPieces", std::string(16384, 'y'), nullptr, std::string(16384, 'y')},
                    LoadCase{"ManyReadPieces", std::string(1000000, 'z'), nullptr, std::string(1000000, 'z')}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.Name); });

}  // namespace

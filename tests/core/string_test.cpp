/*
 * Checks EString (bytes) and EWideString (UTF-16 units): class records and casts, growth,
 * ownership of attached buffers, appends that read from the string itself, clipped substrings,
 * search, comparison, number formatting and conversion through the ANSI code page. Growth follows
 * length + length / 2 + 1 whenever the needed length is not below the capacity. The Text helpers
 * accept a null buffer, because a default string has none.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/string.h"
#include "platform/code_page.h"

namespace {

// std::string cannot be built from a null pointer, so a string without a buffer maps to empty
// text.
std::string Text(const EString& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string(); }
std::u16string Text(const EWideString& s) {
  return s.GetBuffer() ? std::u16string(s.GetBuffer(), s.GetLength()) : std::u16string();
}

// Compare results are checked only by sign, not by size.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(StringClass, RecordsNamesAndKinds) {
  EString bytes;
  EWideString wide;
  EXPECT_STREQ(bytes.GetClassName(), "EString");
  EXPECT_STREQ(wide.GetClassName(), "EWideString");
  EXPECT_TRUE(bytes.IsKindOf(&EString::ClassRecord));
  EXPECT_TRUE(bytes.IsKindOf(&OSLObject::ClassRecord));
  EXPECT_FALSE(bytes.IsKindOf(&EWideString::ClassRecord));
  EXPECT_EQ(oslDynamicCast<EWideString>(&bytes), nullptr);
  EXPECT_EQ(oslDynamicCast<EWideString>(&wide), &wide);
  EXPECT_EQ(EString::ClassRecord.Parent, &OSLObject::ClassRecord);
}

TEST(StringGrowth, FollowsHalfAgainPlusOne) {
  EString s("abc");
  EXPECT_EQ(s.GetLength(), 3u);
  // For "abc", the capacity is 3 + 3 / 2 + 1 = 5.
  EXPECT_EQ(s.GetCapacity(), 5u);
  s.Append("de");
  EXPECT_EQ(Text(s), "abcde");
  // Length 5 reaches the capacity 5, so it grows to 5 + 5 / 2 + 1 = 8.
  EXPECT_EQ(s.GetCapacity(), 8u);  // 5 is not below the capacity 5
  s += 'f';
  EXPECT_EQ(s.GetCapacity(), 8u);

  EString copy(s);  // a copy is exact
  EXPECT_EQ(copy.GetCapacity(), 6u);
  EXPECT_EQ(Text(copy), "abcdef");

  EWideString w(u"abcdefgh");
  // For 8 units, the capacity is 8 + 8 / 2 + 1 = 13.
  EXPECT_EQ(w.GetCapacity(), 13u);
}

TEST(StringGrowth, AssignFromTextAlwaysReservesAndMayShrink) {
  EString s("0123456789abcdefghij");
  // For 20 bytes, the capacity is 20 + 10 + 1 = 31.
  ASSERT_EQ(s.GetCapacity(), 31u);
  s = "ab";
  // Assigning text reserves anew, so the capacity drops from 31 to 2 + 1 + 1 = 4.
  EXPECT_EQ(s.GetCapacity(), 4u);
  EXPECT_EQ(Text(s), "ab");
  // Null text leaves an owned, terminated empty buffer instead of no buffer.
  s = static_cast<const char*>(nullptr);
  EXPECT_NE(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetLength(), 0u);

  // Assigning a string reserves its length + 1; an empty one only
  // terminates an owned buffer.
  EString t("xyzzy");
  EString u("0123456789");
  t = u;
  EXPECT_EQ(t.GetCapacity(), 11u);
  const char* buffer = t.GetBuffer();
  const EString empty("");
  t = empty;
  // An empty source keeps the existing buffer and only writes a terminator into it.
  EXPECT_EQ(t.GetBuffer(), buffer);
  EXPECT_EQ(t.GetLength(), 0u);
  EXPECT_EQ(t.GetCapacity(), 11u);
}

TEST(StringLifecycle, ReserveAndReleaseBuffer) {
  EString s;
  EXPECT_EQ(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetCapacity(), 0u);
  s.Reserve(0);
  // Reserve(0) on an unallocated string gives room for just the terminator.
  EXPECT_EQ(s.GetCapacity(), 1u);
  EXPECT_STREQ(s.GetBuffer(), "");
  s = "hello";
  s.Reserve(20);
  EXPECT_EQ(Text(s), "hello");
  // Releasing frees the buffer and returns the string to its default state: no buffer, length and
  // capacity zero.
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_EQ(s.GetCapacity(), 0u);
}

TEST(StringOwnership, AViewedBufferIsCopiedOnWriteAndNeverFreed) {
  char foreign[] = "view";
  {
    EString s;
    // An attached buffer is only viewed; capacity 0 marks it as not owned.
    s.AttachBuffer(foreign, 4);
    EXPECT_EQ(s.GetBuffer(), foreign);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.Compare("view"), 0);
    EString moved(std::move(s));  // a view is copied, not taken
    EXPECT_NE(moved.GetBuffer(), foreign);
    s.AttachBuffer(foreign, 4);
    // The write first copies the text into an owned buffer, so the viewed array never changes.
    s.Append("!");
    EXPECT_NE(s.GetBuffer(), foreign);
    EXPECT_EQ(Text(s), "view!");
  }
  EXPECT_STREQ(foreign, "view");  // untouched, and ASan saw no free of it
  {
    // Destroying a wide string with an attached buffer must not free the array on the stack.
    EWideString w;
    char16_t units[] = u"ab";
    w.AttachBuffer(units, 2);
  }
}

TEST(StringAppend, ToItselfAndPartsOfItself) {
  EString s("abc");
  // The source is the string itself, and the append may reallocate the buffer it reads from; the
  // test expects the doubled text anyway.
  s += s;
  EXPECT_EQ(Text(s), "abcabc");
  // The pointer addresses "bc" inside s, at offset 4 of "abcabc".
  s.Append(s.GetBuffer() + 4);
  EXPECT_EQ(Text(s), "abcabcbc");
  // Assigns the suffix "cabcbc" that starts at offset 2 of the string's own buffer.
  s.Assign(s.GetBuffer() + 2);
  EXPECT_EQ(Text(s), "cabcbc");
}

TEST(StringParts, LeftRightMiddleClip) {
  const EString s("abcdef");
  // Counts past the end are clipped: Left and Right return the whole string, and Middle starting
  // at or past the length returns empty.
  struct Case {
    EString Got;
    const char* Want;
  } cases[] = {
      {s.Left(2), "ab"},          {s.Left(99), "abcdef"},      {s.Right(2), "ef"},
      {s.Right(99), "abcdef"},    {s.Middle(2), "cdef"},       {s.Middle(2, 3), "cde"},
      {s.Middle(4, 99), "ef"},    {s.Middle(6, 1), ""},        {s.Middle(99), ""},
      {s + "gh", "abcdefgh"},     {"<" + s, "<abcdef"},        {s + s, "abcdefabcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.Got), c.Want);
  EXPECT_EQ(Text(s), "abcdef");
}

TEST(StringFind, PositionsAndMisses) {
  const EString s("abcabc");
  // Empty text is found at Start only while Start is below the length, so {"", 6} misses on a
  // string of length 6.
  struct Case {
    const char* Text;
    std::uint32_t Start;
    std::int32_t Want;
  } cases[] = {{"bc", 0, 1}, {"bc", 2, 4}, {"bc", 5, -1}, {"", 3, 3}, {"", 6, -1},
               {"abcabcx", 0, -1}, {"c", 6, -1}, {"x", 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(s.Find(c.Text, c.Start), c.Want) << c.Text << " " << c.Start;
  const EWideString w(u"a/b/c");
  EXPECT_EQ(w.FindUnit(u'/'), 1);
  EXPECT_EQ(w.FindUnit(u'/', 2), 3);
  EXPECT_EQ(w.FindUnit(u'/', 4), -1);
  EXPECT_EQ(EWideString().FindUnit(u'a'), -1);
}

TEST(StringCompare, SignsAndUnitSignedness) {
  struct Case {
    const char* String;
    const char* Text;
    int Sign;
  } cases[] = {
      {"abc", "abcd", -1}, {"abc", "abc", 0},  {"", "", 0},       {"", nullptr, 0}, {"", "a", -1},
      {"a", nullptr, 1},   {"abd", "abc", 1},  {"abc", "ab", 1},  {"B", "a", -1},
      {"\x82\xa0", "a", -1},  // a Shift_JIS lead byte sorts below ASCII
  };
  // Null text compares as empty. The lead byte 0x82 sorting below 'a' shows that bytes compare as
  // signed chars.
  for (const Case& c : cases) EXPECT_EQ(Sign(EString(c.String).Compare(c.Text)), c.Sign) << c.String;
  EXPECT_EQ(Sign(EString().Compare("")), 0);
  // UTF-16 units are unsigned: U+3042 sorts after 'a'.
  EXPECT_GT(EWideString(u"\u3042").Compare(u"a"), 0);
  EXPECT_TRUE(EString("x") == "x");
  EXPECT_TRUE(EString("a") < EString("b"));
}

TEST(StringCompareNoCase, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* A;
    const char* B;
    int Sign;
  } cases[] = {
      {"C:\\Program Files\\Game", "c:\\PROGRAM FILES\\game", 0},
      {"abc", "ABD", -1},
      {"abc", "AB", 1},
      {"ab", "ABC", -1},
      {nullptr, "", 0},
      {nullptr, "a", -1},
      {"a", nullptr, 1},
      {"", nullptr, 0},
      {"\x82\x81", "\x82\x60", 1},  // full-width a and A (Shift_JIS) stay apart
      {"[", "{", -1},                // not letters: compared as they are
      {"\xe9", "\xc9", 1},           // accented letters are not folded
      {"\xff", "a", 1},              // bytes unsigned
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sign(CompareNoCase(c.A, c.B)), c.Sign) << (c.A ? c.A : "null") << " / " << (c.B ? c.B : "null");
  EXPECT_EQ(CompareNoCase(u"Readme.TXT", u"README.txt"), 0);
  EXPECT_NE(CompareNoCase(u"\uFF41", u"a"), 0);  // full-width a
  EXPECT_NE(CompareNoCase(u"\uFF41", u"\uFF21"), 0);
  EXPECT_EQ(EString("Name").CompareNoCase("nAME"), 0);
}

TEST(StringNumbers, DecimalHexAndFraction) {
  // A nonzero width pads with zeros and keeps only the last digits, with the sign counted in the
  // width: (-5, 3) gives "-05" and (12345, 3) gives "345". Width 0 prints every digit, including
  // INT32_MIN.
  struct Wide {
    EWideString Got;
    const char16_t* Want;
  } decimals[] = {
      {EWideString::Decimal(-5, 3), u"-05"},          {EWideString::Decimal(12345, 3), u"345"},
      {EWideString::Decimal(0, 0), u"0"},             {EWideString::Decimal(-12345, 0), u"-12345"},
      {EWideString::Decimal(INT32_MIN, 0), u"-2147483648"}, {EWideString::Decimal(7, 4), u"0007"},
  };
  for (const Wide& c : decimals) EXPECT_EQ(Text(c.Got), c.Want);
  // Number strings reserve at least 32 units, whatever their length.
  EXPECT_GE(EWideString::Decimal(1, 0).GetCapacity(), 32u);

  // Hex follows the same width rules and uses upper-case digits. Fraction with 0 digits prints the
  // shortest form but keeps the point ("2."). Otherwise it rounds half up and carries: 0.125 gives
  // 0.13 and 1.996 gives 2.00. Magnitudes as large as 1e300 print as 0.0, keeping the sign.
  struct Bytes {
    EString Got;
    const char* Want;
  } texts[] = {
      {EString::Hex(0x1F, 0), "1F"},           {EString::Hex(0x1F, 4), "001F"},
      {EString::Hex(0, 0), "0"},               {EString::Hex(0xDEADBEEF, 0), "DEADBEEF"},
      {EString::Hex(0x12345, 2), "45"},        {EString::Fraction(1.5, 0), "1.5"},
      {EString::Fraction(2.0, 0), "2."},       {EString::Fraction(0.125, 2), "0.13"},
      {EString::Fraction(-0.25, 0), "-0.25"},  {EString::Fraction(3.14159, 3), "3.142"},
      {EString::Fraction(1.996, 2), "2.00"},   {EString::Fraction(1e300, 2), "0.0"},
      {EString::Fraction(-1e300, 0), "-0.0"},  {EString::Format("%s-%04X", "id", 42u), "id-002A"},
  };
  for (const Bytes& c : texts) EXPECT_EQ(Text(c.Got), c.Want);
  EXPECT_EQ(Text(EWideString::Fraction(0.5, 1)), u"0.5");
}

class StringConversion : public ::testing::Test {
protected:
  void TearDown() override { platform::SelectAnsiCodePage(nullptr); }
};

TEST_F(StringConversion, AcrossKindsThroughTheAnsiCodePage) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  // The six bytes decode to six units (two double-byte characters and four ASCII), so the capacity
  // is 6 + 3 + 1.
  const EWideString wide("\x95\x5c\x82\xa0.txt");
  EXPECT_EQ(Text(wide), u"\u8868\u3042.txt");
  EXPECT_EQ(wide.GetCapacity(), 6u + 3 + 1);
  const EString bytes(wide);
  EXPECT_EQ(Text(bytes), "\x95\x5c\x82\xa0.txt");
  // Converting back gives 8 bytes, so the capacity is 8 + 4 + 1.
  EXPECT_EQ(bytes.GetCapacity(), 8u + 4 + 1);
  // A character CP932 cannot represent becomes '?'.
  EXPECT_EQ(Text(EString(u"\uD55C!")), "?!");
  // An explicit length keeps the embedded zero unit instead of stopping there.
  EXPECT_EQ(Text(EWideString("ab\0cd", 5)), std::u16string(u"ab\0cd", 5));

  EString target("old");
  target = EWideString(u"new");
  EXPECT_EQ(Text(target), "new");
  EWideString empty;
  // Null byte text assigned to a wide string also leaves an owned, terminated empty buffer.
  empty = static_cast<const char*>(nullptr);
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_NE(empty.GetBuffer(), nullptr);
}

}  // namespace

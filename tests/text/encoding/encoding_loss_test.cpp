/*
 * Table-driven tests of FindDecodingLoss and FindEncodingLoss. Each case names a conversion index
 * and an input, then gives the expected counts of replaced, misread and dropped sequences and the
 * position of the first one, or -1 when there is none. A second test ties the replaced count to
 * the question marks DecodeText actually produces over a grid of lead and trail bytes. Encoding
 * cases always expect Dropped to be zero.
 */
#include "text/encoding/encoding_loss.h"

#include <gtest/gtest.h>

#include <string>

#include "text/encoding/encoding.h"

namespace {

struct DecodingCase {
  const char* Name;
  int Index;
  std::string Bytes;
  // First is the byte offset of the earliest problem. For example, "ab\xFA\x40\x82\xA0\xFA\x41"
  // has two unmapped pairs, and the first one starts at offset 2.
  std::ptrdiff_t Replaced, Misread, Dropped, First;
};

TEST(EncodingLossTest, FindsBytesWithoutACharacter) {
  const DecodingCase cases[] = {
      {"valid shift_jis", encShiftJIS, "a\x82\xA0\xB1\xA0\x81\x60", 0, 0, 0, -1},
      {"unmapped shift_jis pair", encShiftJIS, "ab\xFA\x40\x82\xA0\xFA\x41", 2, 0, 0, 2},
      {"NEC row cell left unmapped", encShiftJIS, "\x87\x90", 1, 0, 0, 0},
      {"shift_jis lead at the end", encShiftJIS, "\x82", 1, 0, 0, 0},
      {"shift_jis trail that is ASCII", encShiftJIS, "x\x82\x20", 1, 0, 0, 1},
      {"valid euc-jp", encEUCJP, "\xA4\xA2\x8E\xB1z", 0, 0, 0, -1},
      {"euc-jp pair with an ASCII trail", encEUCJP, "\xA4" "A", 1, 0, 0, 0},
      {"euc-jp lead at the end", encEUCJP, "ab\xA4", 0, 1, 0, 2},
      {"valid iso-2022-jp", encISO2022JP, "a\x1B$B$\"\x1B(Bb", 0, 0, 0, -1},
      {"iso-2022-jp unmapped pair", encISO2022JP, "\x1B$B\x7E\x7E", 1, 0, 0, 3},
      {"iso-2022-jp odd byte in two-byte mode", encISO2022JP, "\x1B$B$\"$", 1, 0, 0, 5},
      {"iso-2022-jp 8-bit byte", encISO2022JP, "a\xB1", 0, 1, 0, 1},
      {"valid utf-8", encUTF8, "A\xC3\xA9\xE3\x81\x82\xED\xA0\xBD", 0, 0, 0, -1},
      {"utf-8 follower missing", encUTF8, "A\xC3(", 0, 1, 0, 1},
      {"utf-8 cut at the end", encUTF8, "\xE3\x81", 0, 1, 0, 0},
      {"utf-8 overlong", encUTF8, "\xC0\xAF\xE0\x80\xAF", 0, 2, 0, 0},
      {"utf-8 beyond U+FFFF", encUTF8, "\xF0\x9F\x98\x80", 0, 1, 0, 0},
      {"utf-8 stray follower", encUTF8, "a\x80" "b", 0, 1, 0, 1},
      {"even utf-16", encUTF16, std::string("A\0B\0", 4), 0, 0, 0, -1},
      {"odd utf-16", encUTF16, std::string("A\0B", 3), 0, 0, 1, 2},
      {"index outside 0-4", 5, "\xFF", 0, 0, 0, -1},
      // Long runs of ASCII, which the walks pass over a block at a time.
      {"shift_jis pair between ASCII runs", encShiftJIS, std::string(20, 'a') + "\xFA\x40" + std::string(20, 'b'), 1,
       0, 0, 20},
      {"shift_jis lead whose trail opens an ASCII run", encShiftJIS, "\x82" + std::string(20, ' '), 1, 0, 0, 0},
      {"euc-jp lead after an ASCII run", encEUCJP, std::string(40, 'a') + "\xA4", 0, 1, 0, 40},
      {"utf-8 overlong between ASCII runs", encUTF8, std::string(33, 'a') + "\xC0\xAF" + std::string(17, 'b'), 0, 1,
       0, 33},
      {"utf-8 lead whose follower opens an ASCII run", encUTF8, "\xC3" + std::string(20, 'a'), 0, 1, 0, 0},
  };
  for (const DecodingCase& c : cases) {
    // SCOPED_TRACE attaches the case name to any expectation that fails in the rest of the loop
    // body.
    SCOPED_TRACE(c.Name);
    const EncodingLoss loss = FindDecodingLoss(c.Index, c.Bytes.data(), static_cast<std::ptrdiff_t>(c.Bytes.size()));
    EXPECT_EQ(loss.Replaced, c.Replaced);
    EXPECT_EQ(loss.Misread, c.Misread);
    EXPECT_EQ(loss.Dropped, c.Dropped);
    EXPECT_EQ(loss.First, c.First);
  }
}

// Every sequence reported as replaced is one "?" of the decoder's output
// that was not a "?" of the input.
TEST(EncodingLossTest, ReplacedSequencesAreTheDecodersQuestionMarks) {
  // Pairs every lead byte from 0x80 to 0xFF with nine trail bytes chosen from the ASCII, control
  // and high ranges, giving 128 × 9 pairs after a leading literal "?", which is the input's own
  // mark.
  std::string bytes = "?";
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned trail : {0x20u, 0x40u, 0x7Fu, 0x80u, 0x9Eu, 0x9Fu, 0xA1u, 0xFCu, 0xFEu}) {
      bytes += static_cast<char>(lead);
      bytes += static_cast<char>(trail);
    }
  }
  for (int index : {encShiftJIS, encEUCJP, encISO2022JP}) {
    SCOPED_TRACE(index);
    // For ISO-2022-JP the literal "?" is dropped and ESC $ B switches to two-byte mode, so the
    // input holds no mark of its own and inputMarks is 0.
    const std::string text = index == encISO2022JP ? "\x1B$B" + bytes.substr(1) : bytes;
    EWideString decoded;
    ASSERT_EQ(DecodeText(decoded, EString(text.data(), static_cast<std::uint32_t>(text.size())), index), 0);
    std::ptrdiff_t marks = 0;
    // Counts every "?" in the decoded output; subtracting the input's own marks leaves the number
    // of sequences the decoder replaced.
    for (std::uint32_t i = 0; i < decoded.GetLength(); ++i) marks += decoded[i] == u'?';
    const std::ptrdiff_t inputMarks = index == encISO2022JP ? 0 : 1;
    EXPECT_EQ(FindDecodingLoss(index, text.data(), static_cast<std::ptrdiff_t>(text.size())).Replaced,
              marks - inputMarks);
  }
}

struct EncodingCase {
  const char* Name;
  int Index;
  std::u16string Units;
  // Here First is an index into Units rather than a byte offset.
  std::ptrdiff_t Replaced, Misread, First;
};

TEST(EncodingLossTest, FindsUnitsWithoutACode) {
  // The "?" in "mapped shift_jis" is an ordinary mapped character, not a loss. In "euro in
  // iso-2022-jp" the euro at index 0 is replaced and the half-width katakana is misread, so First
  // is 0.
  const EncodingCase cases[] = {
      {"mapped shift_jis", encShiftJIS, u"a?\u3042\uFF71\u00A5\u301C\u00E9\uF8F0", 0, 0, -1},
      {"euro and hangul in shift_jis", encShiftJIS, u"ab\u20AC\uAC00", 2, 0, 2},
      {"euro in euc-jp", encEUCJP, u"\u20AC", 1, 0, 0},
      // Written as single bytes that read back as the lead bytes of pairs.
      {"U+0080 and U+F8F1-F8F3 in shift_jis", encShiftJIS, u"a\u0080b\uF8F1\uF8F2\uF8F3", 0, 4, 1},
      {"U+0080 and U+F8F1-F8F3 in euc-jp", encEUCJP, u"a\u0080b\uF8F1\uF8F2\uF8F3\uF8F0\uFF71", 0, 4, 1},
      {"half-width katakana in iso-2022-jp", encISO2022JP, u"x\uFF71\u3042", 0, 1, 1},
      {"U+0080 in iso-2022-jp", encISO2022JP, u"\u0080", 0, 0, -1},
      {"euro in iso-2022-jp", encISO2022JP, u"\u20AC\uFF71", 1, 1, 0},
      {"anything in utf-8", encUTF8, u"\u20AC\U0001F600", 0, 0, -1},
      {"anything in utf-16", encUTF16, u"\u20AC\uFFFF", 0, 0, -1},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const EncodingLoss loss =
        FindEncodingLoss(c.Index, c.Units.data(), static_cast<std::ptrdiff_t>(c.Units.size()));
    EXPECT_EQ(loss.Replaced, c.Replaced);
    EXPECT_EQ(loss.Misread, c.Misread);
    EXPECT_EQ(loss.Dropped, 0);
    EXPECT_EQ(loss.First, c.First);
  }
}

}  // namespace

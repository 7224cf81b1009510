// Properties of the generated JIS tables, checked against glibc's own CP932
// and EUC-JP converters where the two must agree.
#include "text/encoding/jis_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "iconv_helper.h"
#include "text/encoding/jis_code.h"

namespace {

using kura_test::Iconv;

constexpr std::uint16_t kNECGaps[] = {0x2D70, 0x2D71, 0x2D72, 0x2D75, 0x2D76, 0x2D77, 0x2D7A, 0x2D7B, 0x2D7C};
const std::set<int> kJIS0212Rows = {0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F};

// Units that other converters use for characters code page 932 maps elsewhere.
const std::map<char16_t, std::uint16_t> kExtras = {
    {0x00A2, 0x2171}, {0x00A3, 0x2172}, {0x00A5, 0x005C}, {0x00AC, 0x224C},
    {0x2016, 0x2142}, {0x203E, 0x007E}, {0x301C, 0x2141},
};

// One character decoded by glibc, or nothing.
std::optional<char16_t> DecodeOne(Iconv& converter, const std::string& bytes) {
  const auto out = converter.Convert(bytes);
  if (!out || out->size() != 2) return std::nullopt;
  return kura_test::UnitsFromLE(*out)[0];
}

std::string ShiftJISBytes(std::uint16_t jis) {
  const std::uint16_t code = JISToShiftJIS(jis);
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string JIS0212Bytes(std::uint16_t jis) {
  return {'\x8F', static_cast<char>((jis >> 8) | 0x80), static_cast<char>((jis & 0xFF) | 0x80)};
}

// The reverse table's own entry (UnicodeToJIS answers units up to 0x7F itself).
int ReverseEntry(unsigned unit) {
  const std::uint16_t* page = UnicodeToJISTable[unit >> 8];
  if (page == nullptr || page[unit & 0xFF] == 0) return -1;
  return page[unit & 0xFF];
}

bool IsNECGap(std::uint16_t code) {
  for (std::uint16_t gap : kNECGaps) {
    if (gap == code) return true;
  }
  return false;
}

class JISTablesTest : public ::testing::Test {
 protected:
  Iconv cp932_{"UTF-16LE", "CP932"};
  Iconv eucjp_{"UTF-16LE", "EUC-JP"};

  void SetUp() override {
    ASSERT_TRUE(cp932_.valid());
    ASSERT_TRUE(eucjp_.valid());
  }

  // glibc's JIS X 0212 character at a row/cell. glibc maps 0x2237 TILDE to
  // U+FF5E; the published JIS0212.TXT table, which ours follows, to U+007E.
  std::optional<char16_t> JIS0212(std::uint16_t jis) {
    if (jis == 0x2237) return u'~';
    return DecodeOne(eucjp_, JIS0212Bytes(jis));
  }
};

TEST_F(JISTablesTest, ForwardPagesAreExactlyTheMappedRows) {
  std::set<int> expected = {0x00, 0x2D, 0x7F};
  for (int row = 0x21; row <= 0x2B; ++row) expected.insert(row);
  for (int row = 0x30; row <= 0x74; ++row) expected.insert(row);
  std::set<int> present;
  for (int page = 0; page < 256; ++page) {
    if (JISToUnicodeTable[page] != nullptr) present.insert(page);
  }
  EXPECT_EQ(present, expected);
}

TEST_F(JISTablesTest, SingleBytesFollowCodePage932) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const int ours = JISToUnicode(static_cast<std::uint16_t>(byte));
    if (byte >= 0xA1 && byte <= 0xDF) {
      EXPECT_EQ(DecodeOne(cp932_, std::string(1, static_cast<char>(byte))), ours) << std::hex << byte;
    } else if (byte >= 0xE0 && byte <= 0xFC) {
      EXPECT_EQ(ours, -1) << std::hex << byte;  // lead bytes only
    }
  }
  // Windows decodes these lone bytes; glibc's CP932 refuses them.
  EXPECT_EQ(JISToUnicode(0x80), 0x0080);
  EXPECT_EQ(JISToUnicode(0xA0), 0xF8F0);
  EXPECT_EQ(JISToUnicode(0xFD), 0xF8F1);
  EXPECT_EQ(JISToUnicode(0xFE), 0xF8F2);
  EXPECT_EQ(JISToUnicode(0xFF), 0xF8F3);
  for (int byte = 0x81; byte <= 0x9F; ++byte) EXPECT_EQ(JISToUnicode(static_cast<std::uint16_t>(byte)), -1);
}

// Every double-byte cell either is glibc's CP932 character, or one of the
// nine NEC repeats left out, or JIS X 0212's character in a cell CP932
// leaves empty.
TEST_F(JISTablesTest, RowsAgreeWithCP932PlusJIS0212Cells) {
  int jis0212Cells = 0;
  int necGaps = 0;
  std::set<int> jis0212Rows;
  for (int row = 0x21; row <= 0x7F; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      const auto code = static_cast<std::uint16_t>(row << 8 | cell);
      const int ours = JISToUnicode(code);
      const auto platform = DecodeOne(cp932_, ShiftJISBytes(code));
      if (row > 0x74 && row != 0x7F) {
        EXPECT_EQ(ours, -1) << std::hex << code;
        continue;
      }
      if (platform) {
        if (IsNECGap(code)) {
          ++necGaps;
          EXPECT_EQ(ours, -1) << std::hex << code;
          EXPECT_EQ(UnicodeToJIS(*platform) >> 8, 0x22) << std::hex << code;  // kept in row 2
        } else {
          EXPECT_EQ(ours, *platform) << std::hex << code;
        }
        continue;
      }
      if (ours == -1) continue;
      ++jis0212Cells;
      jis0212Rows.insert(row);
      EXPECT_EQ(JIS0212(code), ours) << std::hex << code;
    }
  }
  EXPECT_EQ(necGaps, 9);
  EXPECT_EQ(jis0212Cells, 308);
  EXPECT_EQ(jis0212Rows, kJIS0212Rows);
  EXPECT_EQ(JISToUnicode(0x2271), -1);  // JIS X 0212 NUMERO SIGN: NEC 0x2D62 has it
  EXPECT_EQ(JISToUnicode(0x2D62), 0x2116);
}

TEST_F(JISTablesTest, ReverseIsTheInversePlusExtrasAndJIS0212Ideographs) {
  int inverse = 0;
  int ideographs = 0;
  int extras = 0;
  for (int unit = 0; unit <= 0xFFFF; ++unit) {
    const int jis = ReverseEntry(static_cast<unsigned>(unit));
    if (jis < 0) continue;
    if (JISToUnicode(static_cast<std::uint16_t>(jis)) == unit) {
      ++inverse;
      continue;
    }
    const auto extra = kExtras.find(static_cast<char16_t>(unit));
    if (extra != kExtras.end()) {
      ++extras;
      EXPECT_EQ(jis, extra->second) << std::hex << unit;
      continue;
    }
    ++ideographs;
    EXPECT_GE(jis >> 8, 0x30) << std::hex << unit;
    EXPECT_LE(jis >> 8, 0x6D) << std::hex << unit;
    EXPECT_EQ(JIS0212(static_cast<std::uint16_t>(jis)), unit) << std::hex << unit;
  }
  EXPECT_EQ(extras, 7);
  EXPECT_EQ(ideographs, 5758);

  // The forward table is one-to-one, so every forward value comes back.
  int forward = 0;
  for (int page = 0; page < 256; ++page) {
    if (JISToUnicodeTable[page] == nullptr) continue;
    for (int low = 0; low < 256; ++low) {
      const std::uint16_t unit = JISToUnicodeTable[page][low];
      if (unit == 0) continue;
      ++forward;
      EXPECT_EQ(ReverseEntry(unit), page << 8 | low) << std::hex << unit;
    }
  }
  EXPECT_EQ(forward, inverse);
}

}  // namespace

#include "text/encoding/encoding_guess.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(EncodingTest, GuessEncoding) {
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"plain ASCII text\n", 0},
      {"\x1B$B\x24\x22\x1B(B\n", 2},
      {"\xE3\x81\x82\n", 1},                      // UTF-8: the Shift_JIS lead 0x82 takes a control byte
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 0},  // UTF-8 that also reads as Shift_JIS
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n", 1},
      {"\xC6\xFC\xCB\xDC\n", 3},                  // EUC-JP
      {"\x82\xA0\x82\xA2\n", 0},                  // Shift_JIS
      {"\xF0\x41", -1},                            // breaks every rule
      {"\xE3\x81\x82\n\xFF\x41", 1},             // the walk stops at one candidate
      {"\x1B$B\xA4\xA2", 0},                       // ESC $ B with 8-bit bytes is not ISO-2022-JP
      // 0xFE opens a sequence of five following bytes (not six), so UTF-8
      // survives the line end and outlives EUC-JP at the 0x80.
      {"\xFE\xA1\xA1\xA1\xA1\xA1\n\x80", 1},
  };
  for (const auto& [text, index] : cases) {
    EXPECT_EQ(GuessEncoding(text.data(), static_cast<std::ptrdiff_t>(text.size())), index) << text;
  }
  EXPECT_EQ(GuessEncoding("abc", -1), 0);
  EXPECT_EQ(GuessEncoding(nullptr, -1), 0);
}

}  // namespace

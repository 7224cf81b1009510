// GuessEncoding: rules out encodings byte by byte until one candidate is left.
#include "text/encoding/encoding_guess.h"

#include <cstring>

#include "text/encoding/encoding.h"

namespace {

constexpr unsigned kShiftJIS = 1u << encShiftJIS;
constexpr unsigned kUTF8 = 1u << encUTF8;
constexpr unsigned kISO2022JP = 1u << encISO2022JP;
constexpr unsigned kEUCJP = 1u << encEUCJP;
constexpr unsigned kAll = kShiftJIS | kUTF8 | kISO2022JP | kEUCJP;

constexpr unsigned char kEscape = 0x1B;

bool AtLeastTwo(unsigned set) { return (set & (set - 1)) != 0; }

// Following bytes of a UTF-8 sequence opened by `lead`, by the rule of
// UTF8ToUnicode: 1 plus the run of set bits from bit 5 downwards, at most 5.
int UTF8Followers(unsigned lead) {
  int followers = 1;
  for (unsigned bit = 0x20; followers < 5 && (lead & bit) != 0; bit >>= 1) ++followers;
  return followers;
}

bool CouldBeEUC(unsigned byte) { return byte >= 0xA0 || byte == 0x8E || byte == 0x8F; }
bool IsShiftJISLeadByte(unsigned byte) { return (byte >= 0x80 && byte <= 0x9F) || byte >= 0xE0; }

}  // namespace

int GuessEncoding(const char* text, std::ptrdiff_t length) {
  if (text == nullptr) return encShiftJIS;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const std::ptrdiff_t n = length >= 0 ? length : static_cast<std::ptrdiff_t>(std::strlen(text));

  unsigned candidates = kAll;
  bool shiftJISLead = false;   // the previous byte was a Shift_JIS lead byte
  bool eucPending = false;     // odd number of high bytes in the current run
  int utf8Expected = 0;        // continuation bytes still due
  bool escapeSeen = false;     // ESC $ B occurred

  for (std::ptrdiff_t i = 0; i < n && AtLeastTwo(candidates); ++i) {
    const unsigned byte = s[i];
    if (byte >= 0x80) {
      if (CouldBeEUC(byte)) {
        candidates &= ~kISO2022JP;
        eucPending = !eucPending;
      } else {
        candidates &= ~(kISO2022JP | kEUCJP);
      }

      if (shiftJISLead) {
        shiftJISLead = false;
        if (byte >= 0xFD) candidates &= ~kShiftJIS;
      } else {
        if (byte >= 0xF0) candidates &= ~kShiftJIS;
        shiftJISLead = IsShiftJISLeadByte(byte);
      }

      if (candidates & kUTF8) {
        if (utf8Expected > 0) {
          --utf8Expected;
        } else {
          utf8Expected = UTF8Followers(byte);
        }
      }
      continue;
    }

    if (shiftJISLead && byte < 0x40) candidates &= ~kShiftJIS;
    if (eucPending) candidates &= ~kEUCJP;
    if (utf8Expected > 0) candidates &= ~kUTF8;
    shiftJISLead = false;
    eucPending = false;
    utf8Expected = 0;
    if ((candidates & kISO2022JP) && byte == kEscape && n - i >= 3 && s[i + 1] == '$' && s[i + 2] == 'B') {
      escapeSeen = true;
    }
  }

  if ((candidates & kISO2022JP) && escapeSeen) return encISO2022JP;
  if (candidates == (kShiftJIS | kUTF8 | kEUCJP) || candidates == kAll) return encShiftJIS;
  if (candidates & kEUCJP) return encEUCJP;
  if (candidates & kShiftJIS) return encShiftJIS;
  return (candidates & kUTF8) ? encUTF8 : -1;
}

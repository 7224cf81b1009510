/*
 * Reads and writes the number texts of attribute values. The integer and real parsers make two
 * passes. FindRadix first picks the radix from the first character that is not a blank, a digit, a
 * leading sign or an allowed point, provided a digit came before it. A second pass then adds up
 * the digits in that radix and stops at the first other character. FormatAttrInteger writes large
 * values as suffixed hexadecimal, which ParseAttrInteger reads back.
 */
#include "text/document/attribute_number.h"
#include "text/document/text_units.h"

namespace {

constexpr int kPlainDecimalMin = -32768;
constexpr int kPlainDecimalMax = 32768;
// A 32-bit pattern from this value up starts with a letter digit and gets a
// leading "0" in the integer form, so that the text begins with a digit.
constexpr std::uint32_t kLetterLeadPattern = 0xA0000000u;
constexpr char16_t kHexSuffix = u'H';

bool IsSign(char16_t c) { return c == u'+' || c == u'-'; }

// First pass: the radix the character after the digits selects, or 0 when
// no digit comes before it.
int FindRadix(const char16_t* text, std::size_t length, bool allowPoint) {
  bool digit = false;
  bool sign = false;
  bool point = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    // Blanks are skipped anywhere, even between digits: "1 2" reads as 12.
    if (c <= textunits::blankLimit) continue;
    if (textunits::HexDigitValue(c) >= 0) {
      digit = true;
      continue;
    }
    // A sign counts only once and only before any digit. In "5-3" the dash comes after a digit, so
    // it selects radix 10 and ends the number at 5.
    if (IsSign(c) && !digit && !sign) {
      sign = true;
      continue;
    }
    if (allowPoint && c == u'.' && !point) {
      point = true;
      continue;
    }
    // Another character before any digit means there is no number: "x5" gives 0 and the parse
    // fails.
    if (!digit) return 0;
    if (c == u'H' || c == u'h') return 16;
    if (c == u'O' || c == u'o') return 8;
    return 10;
  }
  // Text made only of digits, blanks and a sign is decimal.
  return digit ? 10 : 0;
}

}  // namespace

bool ParseAttrInteger(const char16_t* text, std::size_t length, int* value) {
  const int radix = FindRadix(text, length, false);
  if (radix == 0) return false;
  std::uint32_t sum = 0;  // wraps like the 32-bit register it models
  bool digit = false;
  bool sign = false;
  bool negative = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c <= textunits::blankLimit) continue;
    const int d = textunits::HexDigitValue(c);
    if (d >= 0) {
      // Letters are digits to the first pass, so a decimal text can still fail here: "1B" selects
      // radix 10, then B (11) is rejected. Likewise "19O" fails on 9.
      if (d >= radix) return false;
      sum = sum * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(d);
      digit = true;
      continue;
    }
    if (IsSign(c) && !digit && !sign) {
      sign = true;
      negative = c == u'-';
      continue;
    }
    break;
  }
  *value = static_cast<int>(negative ? 0u - sum : sum);
  return true;
}

bool ParseAttrReal(const char16_t* text, std::size_t length, double* value) {
  const int radix = FindRadix(text, length, true);
  if (radix == 0) return false;
  double sum = 0;
  double scale = 1;
  bool digit = false;
  bool sign = false;
  bool negative = false;
  bool point = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c <= textunits::blankLimit) continue;
    const int d = textunits::HexDigitValue(c);
    if (d >= 0) {
      if (d >= radix) return false;
      // Fraction digits use the same radix: "1.8H" gives 1 + 8/16 = 1.5.
      if (point) {
        scale /= radix;
        sum += d * scale;
      } else {
        sum = sum * radix + d;
      }
      digit = true;
      continue;
    }
    if (IsSign(c) && !digit && !sign) {
      sign = true;
      negative = c == u'-';
      continue;
    }
    if (c == u'.' && !point) {
      point = true;
      continue;
    }
    break;
  }
  *value = negative ? -sum : sum;
  return true;
}

std::int32_t ParseAttrHex(const char16_t* text, std::size_t length) {
  std::uint32_t sum = 0;
  bool digit = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c <= textunits::blankLimit) continue;
    const int d = textunits::HexDigitValue(c);
    if (d < 0) break;
    // The shift pushes older digits out, so "123456789" keeps only its last eight digits:
    // 0x23456789.
    sum = (sum << 4) | static_cast<std::uint32_t>(d);
    digit = true;
  }
  return digit ? static_cast<std::int32_t>(sum) : attrHexNoDigit;
}

std::size_t FormatAttrHex(int value, char16_t* out) {
  const auto pattern = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < attrHexLength; ++i)
    out[i] = textunits::upperHexDigits[(pattern >> (4 * (attrHexLength - 1 - i))) & 0xF];
  out[attrHexLength] = 0;
  return attrHexLength;
}

std::size_t FormatAttrInteger(int value, char16_t* out) {
  std::size_t n = 0;
  // Both bounds are inclusive, so 32768 is still written in decimal.
  if (value >= kPlainDecimalMin && value <= kPlainDecimalMax) {
    if (value < 0) out[n++] = u'-';
    // Negating is safe here because value is at least -32768. The magnitude has at most five
    // digits.
    unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
    char16_t digits[8];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count != 0) out[n++] = digits[--count];
    out[n] = 0;
    return n;
  }
  // 40000 becomes "00009C40H". -1 becomes 0xFFFFFFFF, which is past the letter-lead threshold, so
  // it is written as "0FFFFFFFFH", the ten-unit maximum.
  if (static_cast<std::uint32_t>(value) >= kLetterLeadPattern) out[n++] = u'0';
  n += FormatAttrHex(value, out + n);
  out[n++] = kHexSuffix;
  out[n] = 0;
  return n;
}

// The number texts of attribute values: integers with a radix suffix
// ("1AH", "17O", "-5"), plain eight-digit hexadecimal, and reals read in
// the same radixes. Pure functions over UTF-16 spans.
#pragma once

#include <cstddef>
#include <cstdint>

// What GetAttrHex yields for a value without any hexadecimal digit.
constexpr std::int32_t attrHexNoDigit = INT32_MIN;  // 0x80000000

// Integer with an optional radix suffix: H selects 16, O selects 8,
// anything else 10. False (value untouched) when the text holds no digit
// before its first other character, or a digit the radix does not have.
bool ParseAttrInteger(const char16_t* text, std::size_t length, int* value);

// The same two passes with one "." allowed among the digits; the digits
// after it are fractions in the same radix.
bool ParseAttrReal(const char16_t* text, std::size_t length, double* value);

// Hexadecimal digits up to the first other character (blanks skipped);
// the last eight digits count. attrHexNoDigit when there is no digit.
std::int32_t ParseAttrHex(const char16_t* text, std::size_t length);

// Longest text FormatAttrInteger writes ("0FFFFFFFFH"), without terminator.
constexpr std::size_t attrIntegerMaxLength = 10;
constexpr std::size_t attrHexLength = 8;

// The value text of SetAttrInteger: plain decimal within -32768..32768,
// else the 32-bit pattern as eight upper-case hexadecimal digits with a
// leading "0" when it would begin with a letter and a trailing "H".
// Writes a terminator; returns the length.
std::size_t FormatAttrInteger(int value, char16_t* out);

// Exactly eight upper-case hexadecimal digits; writes a terminator.
std::size_t FormatAttrHex(int value, char16_t* out);

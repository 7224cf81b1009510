// Character classes shared by the text readers and writers.
#pragma once

#include <cstdint>

namespace textunits {

// Units up to this one (controls and the space) are blanks.
constexpr char16_t blankLimit = 32;

constexpr char16_t upperHexDigits[] = u"0123456789ABCDEF";

constexpr bool IsBlank(char16_t c) { return c <= blankLimit; }

// Units that markup text writes as references: blanks and controls, and
// < > " &. All lie below 64, so one mask answers for them.
constexpr std::uint64_t markupReferencedMask = 0x1FFFFFFFFull | 1ull << '"' | 1ull << '&' | 1ull << '<' | 1ull << '>';
constexpr bool IsMarkupReferenced(char16_t c) { return c < 64 && ((markupReferencedMask >> c) & 1) != 0; }

// 0-15 for 0-9, A-F and a-f; -1 for anything else.
constexpr int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace textunits

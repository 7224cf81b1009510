#include "text/document/description_scanner.h"

namespace {

constexpr char16_t kEscape = u'\\';

// What a code point below 128 is to the token scan, one bit each.
constexpr std::uint8_t kSeparator = 1;  // in SeparatorSet
constexpr std::uint8_t kSingle = 2;     // in SingleTokenSet
constexpr std::uint8_t kWordEnd = 4;    // ends a word: a separator other than "-", "." and ":"
constexpr std::uint8_t kRunPart = 8;    // continues a separator run: above 32, a separator, not single

constexpr bool IsWordJoiner(char16_t c) { return c == u'-' || c == u'.' || c == u':'; }

struct TokenClasses {
  std::uint8_t Of[128];
};

constexpr TokenClasses MakeTokenClasses() {
  TokenClasses classes{};
  for (char16_t c = 0; c < 128; ++c) {
    std::uint8_t bits = 0;
    const bool separator = EStreamWideString::SeparatorSet.Contains(c);
    const bool single = EStreamWideString::SingleTokenSet.Contains(c);
    if (separator) bits |= kSeparator;
    if (single) bits |= kSingle;
    if (separator && !IsWordJoiner(c)) bits |= kWordEnd;
    if (c > textunits::blankLimit && separator && !single) bits |= kRunPart;
    classes.Of[c] = bits;
  }
  return classes;
}

constexpr TokenClasses kClasses = MakeTokenClasses();

// The class bits of a unit; units of 128 and above are word characters.
inline std::uint8_t ClassOf(char16_t c) { return c < 128 ? kClasses.Of[c] : 0; }

}  // namespace

EDescriptionScanner::~EDescriptionScanner() = default;

void EDescriptionScanner::SkipToChar(char16_t c, int mode) {
  const char16_t* text = Units();
  const std::uint32_t length = UnitCount();
  if (Position >= length) return;
  if (mode != scanModeEscaped || (c != u'"' && c != u'\'')) {
    Position += textunits::FindUnit(text + Position, length - Position, c);
    return;
  }
  for (;;) {
    Position += textunits::FindEitherUnit(text + Position, length - Position, c, kEscape);
    if (Position >= length || text[Position] == c) return;
    Position += Position + 1 < length ? 2 : 1;  // the escaped unit is not examined
  }
}

int EDescriptionScanner::ScanToken() {
  const char16_t* text = Units();
  const std::uint32_t length = UnitCount();
  if (Position >= length) return tokenNone;
  const std::uint8_t first = ClassOf(text[Position++]);
  if (first & kSingle) return tokenSingle;
  if (first & kSeparator) {
    while (Position < length && (ClassOf(text[Position]) & kRunPart) != 0) ++Position;
    return tokenSeparators;
  }
  while (Position < length && (ClassOf(text[Position]) & kWordEnd) == 0) ++Position;
  return tokenWord;
}

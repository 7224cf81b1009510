/*
 * In escaped mode, a search for a closing quote steps over backslash-escaped units. Every other
 * search goes to the stream string's own SkipToChar.
 */
#include "text/description_scanner.h"

namespace {

constexpr char16_t kEscape = u'\\';

}  // namespace

EDescriptionScanner::~EDescriptionScanner() = default;

void EDescriptionScanner::SkipToChar(char16_t c, int mode) {
  if (mode != scanModeEscaped || (c != u'"' && c != u'\'')) {
    EStreamWideString::SkipToChar(c, mode);
    return;
  }
  const char16_t* text = Units();
  const std::uint32_t length = UnitCount();
  while (Position < length && text[Position] != c) {
    // A backslash and the unit after it are passed together, so an escaped quote inside a value
    // does not stop the search.
    if (text[Position] == kEscape && Position + 1 < length)
      Position += 2;
    else
      ++Position;
  }
}

int EDescriptionScanner::ScanToken() { return ScanTokenFrom(true); }

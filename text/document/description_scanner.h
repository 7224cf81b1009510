// The tokenizer of the XML reader: an EStreamWideString whose words may
// hold "-", "." and ":" and whose quoted scans step over backslash escapes.
#pragma once

#include "text/document/stream_wide_string.h"

// Mode values of the reader (also its formats formatXML and formatEscaped).
constexpr int scanModeXML = 0;
constexpr int scanModeEscaped = 1;

// Has no class record of its own: it reports EStreamWideString's.
class EDescriptionScanner final : public EStreamWideString {
public:
  EDescriptionScanner() = default;
  ~EDescriptionScanner() override;

  // In scanModeEscaped, a scan for a quote steps over a backslash and the
  // unit after it, so an escaped quote does not end a quoted value.
  void SkipToChar(char16_t c, int mode) override;
  // Single-unit tokens, separator runs, and words that run on over "-",
  // "." and ":" (tag names like "xml-stylesheet" or "a:b" stay whole).
  int ScanToken() override;

  // GetToken without making a string: the token after blanks and its type
  // (tokenNone and an empty span at the end).
  Span ScanTokenSpan(int* type) {
    if (IsEOF()) {
      *type = tokenNone;
      return {Position, 0};
    }
    const std::uint32_t start = Position;
    *type = ScanToken();
    return {start, Position - start};
  }
  // After blanks: consumes `c` when it is the next unit.
  bool CheckUnit(char16_t c) {
    if (IsEOF() || Buffer[Position] != c) return false;
    ++Position;
    return true;
  }
};

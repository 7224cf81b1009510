/*
 * Keeps a UTF-16 text with a reading position and parses it piece by piece: tokens classed by the
 * separator sets, blank-delimited words, runs up to a terminator, and integers whose radix a
 * suffix may name. Each reader starts at Position and leaves it after what it consumed, and most
 * skip blanks first through IsEOF. The Get forms cut a string from the span that the matching Scan
 * form passes over. LoadText replaces the text with a decoded file and sets the position back to
 * 0.
 */
#include "text/document/stream_wide_string.h"

#include <algorithm>

#include "core/status.h"
#include "files/file_object.h"
#include "text/document/text_units.h"
#include "text/encoding/encoding.h"
#include "text/encoding/encoding_guess.h"

OSL_IMPLEMENT_CLASS(EStreamWideString, EWideString, "EStreamWideString")

namespace {

// LoadText reads files in pieces of this size.
constexpr std::uint32_t kLoadChunk = 8192;
// The longest text a string holds, its terminator aside.
constexpr std::uint32_t kMaxLoadLength = 0xFFFFFFFEu;
// A little-endian UTF-16 byte-order mark at the start of a text file.
constexpr unsigned char kUTF16ByteOrderMark[2] = {0xFF, 0xFE};

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsWordJoiner(char16_t c) { return c == u'-' || c == u'.' || c == u':'; }

bool IsSign(char16_t c) { return c == u'+' || c == u'-'; }

// Suffixes after the digits of a number that name its radix.
bool IsRadixSuffix(char16_t c) {
  return c == u'O' || c == u'o' || c == u'T' || c == u't' || c == u'H' || c == u'h';
}
bool IsBinaryMarker(char16_t c) { return c == u'B' || c == u'b'; }

// Appends the rest of `file` to `raw`, piece by piece. LimitExceeded when
// it is longer than a string holds; OutOfMemory.
Status ReadRest(OSLFileObject& file, EString& raw) {
  for (;;) {
    const std::uint32_t length = raw.GetLength();
    // Checked before growing, so length + kLoadChunk never passes the longest text a string holds.
    if (length > kMaxLoadLength - kLoadChunk) return Status(StatusCode::LimitExceeded);
    if (raw.GetCapacity() < length + kLoadChunk) {
      // Room grows by half again, so that a large file is not copied once
      // per piece.
      const std::uint64_t wanted = std::uint64_t(length) + kLoadChunk + length / 2;
      raw.Reserve(static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, kMaxLoadLength)));
      if (raw.GetCapacity() < length + kLoadChunk) return Status(StatusCode::OutOfMemory);
    }
    const std::uint32_t got = file.Read(raw.GetBuffer() + length, kLoadChunk);
    raw.SetLength(length + got);
    // A short read is taken as the end; a file whose size is a whole number of pieces ends with
    // one read that returns 0.
    if (got < kLoadChunk) return Status::Ok();
  }
}

}  // namespace

EStreamWideString::~EStreamWideString() = default;

void EStreamWideString::SkipToChar(char16_t c, int /*mode*/) {
  const char16_t* text = Units();
  const std::uint32_t length = UnitCount();
  while (Position < length && text[Position] != c) ++Position;
}

int EStreamWideString::ScanToken() { return ScanTokenFrom(false); }

int EStreamWideString::ScanTokenFrom(bool joinWords) {
  const char16_t* text = Units();
  const std::uint32_t length = UnitCount();
  if (Position >= length) return tokenNone;
  const char16_t c = text[Position++];
  if (SingleTokenSet.Contains(c)) return tokenSingle;
  if (SeparatorSet.Contains(c)) {
    while (Position < length) {
      const char16_t u = text[Position];
      // A separator run stops at a blank, at a non-separator and at a single-token unit, so "+=("
      // gives "+=" and then "(" as a token of its own.
      if (u <= textunits::blankLimit || !SeparatorSet.Contains(u) || SingleTokenSet.Contains(u)) break;
      ++Position;
    }
    return tokenSeparators;
  }
  while (Position < length) {
    const char16_t u = text[Position];
    // Blanks are separators too, so a word also ends at a blank. With joinWords, "a-b.c:d" is one
    // word; without it, "a" ends at "-".
    if (SeparatorSet.Contains(u) && !(joinWords && IsWordJoiner(u))) break;
    ++Position;
  }
  return tokenWord;
}

EWideString EStreamWideString::GetToken(int* type) {
  if (type) *type = tokenNone;
  // Blanks are skipped first; otherwise ScanToken would return a single blank as a separator
  // token.
  if (IsEOF()) return EWideString();
  const std::uint32_t start = Position;
  const int scanned = ScanToken();
  if (type) *type = scanned;
  return Middle(start, Position - start);
}

EStreamWideString::Span EStreamWideString::ScanWord() {
  if (IsEOF()) return {Position, 0};
  const char16_t* text = Units();
  const std::uint32_t length = UnitCount();
  const std::uint32_t start = Position;
  while (Position < length && text[Position] > textunits::blankLimit) ++Position;
  return {start, Position - start};
}

EWideString EStreamWideString::GetWord() {
  if (IsEOF()) return EWideString();
  const Span word = ScanWord();
  return Middle(word.Start, word.Length);
}

EStreamWideString::Span EStreamWideString::ScanUntil(char16_t terminator, int mode, bool* found) {
  const std::uint32_t start = Position;
  SkipToChar(terminator, mode);
  // The span stops before the terminator, and Position steps over the terminator only when
  // SkipToChar stopped on one rather than at the end.
  const Span passed = {start, Position - start};
  const bool present = Position < UnitCount();
  if (present) ++Position;
  if (found) *found = present;
  return passed;
}

EWideString EStreamWideString::GetUntil(char16_t terminator, int mode, bool* found) {
  const Span passed = ScanUntil(terminator, mode, found);
  return Middle(passed.Start, passed.Length);
}

int EStreamWideString::GetNumberRadix() const {
  const char16_t* text = Units();
  const std::uint32_t length = UnitCount();
  std::uint32_t i = Position;
  while (i < length && text[i] <= textunits::blankLimit) ++i;
  if (i < length && IsSign(text[i])) ++i;
  if (i >= length || !(IsDecimalDigit(text[i]) || text[i] == u'.')) return -1;
  const std::uint32_t start = i;
  bool point = false;
  // The run takes every hex digit and one point, so a suffix letter that is also a hex digit, such
  // as "b", becomes the run's last unit.
  while (i < length) {
    if (textunits::HexDigitValue(text[i]) >= 0) {
      ++i;
    } else if (text[i] == u'.' && !point) {
      point = true;
      ++i;
    } else {
      break;
    }
  }
  const char16_t last = text[i - 1];
  int largest = 0;  // the largest digit before the run's last unit
  for (std::uint32_t j = start; j + 1 < i; ++j) {
    const int d = textunits::HexDigitValue(text[j]);
    if (d > largest) largest = d;
  }
  const char16_t suffix = i < length ? text[i] : 0;
  // "17o" gives 8 and "1Fh" gives 16. "101b" gives 2, because "b" is the last unit and the digits
  // before it are 0 and 1. "12" gives 0 and "1F" gives -1.
  if (largest < 8 && (suffix == u'O' || suffix == u'o')) return 8;
  if (largest < 10 && (suffix == u'T' || suffix == u't')) return 10;
  if (suffix == u'H' || suffix == u'h') return 16;
  if (largest < 2 && IsBinaryMarker(last)) return 2;
  if ((IsDecimalDigit(last) || last == u'.') && largest < 10) return 0;
  return -1;
}

int EStreamWideString::GetInteger(int radix) {
  if (radix == 0) {
    const int announced = GetNumberRadix();
    if (announced < 0) return 0;
    radix = announced == 0 ? 10 : announced;
  }
  // An announced -1 returns 0 and consumes nothing, and an announced 0 reads in base 10. Any radix
  // outside 2-16 also falls back to 10.
  if (radix < 2 || radix > 16) radix = 10;
  if (IsEOF()) return 0;
  const char16_t* text = Units();
  const std::uint32_t length = UnitCount();
  bool negative = false;
  if (IsSign(text[Position])) negative = text[Position++] == u'-';
  // Digits the radix does not have end the number: they and what follows
  // stay unread rather than being folded into a wrong value.
  std::uint32_t sum = 0;
  while (Position < length) {
    const int d = textunits::HexDigitValue(text[Position]);
    if (d < 0 || d >= radix) break;
    // The sum is unsigned, so it wraps modulo 2^32 on overflow, and the negation below wraps the
    // same way.
    sum = sum * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(d);
    ++Position;
  }
  if (Position < length) {
    const char16_t next = text[Position];
    // A suffix is consumed whatever the radix, so "1Fh" read in 16 leaves the position after "h".
    // A "b" is consumed only in radix 2, where it cannot be a digit.
    if (IsRadixSuffix(next) || (radix == 2 && IsBinaryMarker(next))) ++Position;
  }
  return static_cast<int>(negative ? 0u - sum : sum);
}

OSLResult EStreamWideString::LoadText(OSLFileObject* file, const char* encodingName) {
  EString raw;
  // A null file leaves `raw` empty and decodes to an empty text; any failure from ReadRest becomes
  // oslErrorGeneral.
  if (file && ReadRest(*file, raw).Failed()) return oslErrorGeneral;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.GetText());
  std::uint32_t start = 0;
  int index;
  if (encodingName) {
    index = GetEncodingIndex(encodingName);
  } else if (raw.GetLength() >= 2 && bytes[0] == kUTF16ByteOrderMark[0] && bytes[1] == kUTF16ByteOrderMark[1]) {
    index = encUTF16;
    start = 2;
  } else {
    index = GuessEncoding(raw.GetText(), raw.GetLength());
  }
  const EString text = start == 0 ? raw : raw.Middle(start);
  if (index < 0 || DecodeText(*this, text, index) != 0) {
    // Nothing fits: take the bytes as text of the system code page.
    Assign(text.GetText(), text.GetLength());
  }
  Position = 0;
  return oslErrorSuccess;
}

/*
 * Implements the shared string body for byte and UTF-16 strings, conversion between the two kinds
 * through the platform code-page calls, and number and printf-style text. Every edit goes through
 * Reserve, directly or through GrowFor. Reserve either leaves an owned heap buffer of capacity + 1
 * units or drops the buffer, so each caller checks Buffer afterwards and stops if it is null.
 * Source text that lies inside the string's own buffer is either copied into a temporary first
 * (Assign) or found again by its offset after growth (Append). The conversions and Format measure
 * first with no output, reserve that much, then write for real.
 */
#include "core/string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <type_traits>

#include "core/heap.h"
#include "platform/code_page.h"

OSL_IMPLEMENT_CLASS(EString, OSLObject, "EString")
OSL_IMPLEMENT_CLASS(EWideString, OSLObject, "EWideString")

namespace {

// Half again plus one, computed wide so that huge lengths fail instead of
// wrapping. 0 means no representable capacity.
std::uint32_t GrowthFor(std::uint32_t length) {
  // Example: length 10 gives 10 + 5 + 1 = 16 units; length 0 gives 1.
  std::uint64_t n = std::uint64_t(length) + length / 2 + 1;
  return n >= 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(n);
}

// Units as Compare sees them: bytes signed (a Shift_JIS lead byte sorts
// below ASCII), UTF-16 units unsigned.
int CompareValue(char unit) { return static_cast<signed char>(unit); }
// A UTF-16 unit promotes to a non-negative int (0 to 65535), so no unit sorts below zero.
int CompareValue(char16_t unit) { return unit; }

// Units as CompareNoCase sees them: unsigned, 'a'-'z' folded.
template <class Unit>
int FoldedValue(Unit unit) {
  // Going through the unsigned type first keeps bytes from 0x80 up positive (0x81 becomes 129), so
  // here they sort after ASCII, unlike in Compare.
  unsigned value = static_cast<std::make_unsigned_t<Unit>>(unit);
  return static_cast<int>(value >= 'a' && value <= 'z' ? value - ('a' - 'A') : value);
}

template <class Unit>
int CompareNoCaseUnits(const Unit* a, const Unit* b) {
  // A null text equals a null or empty one and sorts before any non-empty one.
  if (!a) return b && *b ? -1 : 0;
  if (!b) return *a ? 1 : 0;
  // Only `a`'s end stops the loop; if `b` ends first, its zero differs from `*a` and the mismatch
  // returns.
  for (; *a; ++a, ++b) {
    if (*a == *b) continue;
    int fa = FoldedValue(*a), fb = FoldedValue(*b);
    if (fa != fb) return fa - fb;
  }
  // `a` ended: 0 if `b` ended too, otherwise negative. Example: "ab" against "abc" gives -'c'.
  return -static_cast<int>(static_cast<std::make_unsigned_t<Unit>>(*b));
}

}  // namespace

int CompareNoCase(const char* a, const char* b) { return CompareNoCaseUnits(a, b); }
int CompareNoCase(const char16_t* a, const char16_t* b) { return CompareNoCaseUnits(a, b); }

// ---- generic body -------------------------------------------------------

template <class Unit, class Self>
std::uint32_t EStringBody<Unit, Self>::TextLength(const Unit* text) {
  // Counts units up to the first zero.
  if (!text) return 0;
  std::uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

template <class Unit, class Self>
EStringBody<Unit, Self>::EStringBody(const Unit* text) {
  // A null text leaves the string without any buffer, whereas Assign(nullptr) would reserve one
  // empty unit.
  if (text) Assign(text);
}

template <class Unit, class Self>
EStringBody<Unit, Self>::EStringBody(const Unit* text, std::uint32_t count) {
  // Always goes through Assign, so even a null text leaves an owned, empty one-unit buffer.
  Assign(text, count);
}

template <class Unit, class Self>
EStringBody<Unit, Self>::EStringBody(const EStringBody& other) : OSLObject() {
  // Capacity is exactly the source length (Reserve raises 0 to 1), so a viewed source becomes an
  // owned copy; if reserving fails, the copy stays empty with no buffer.
  Reserve(other.Length);
  if (!Buffer) return;
  if (other.Length) std::memcpy(Buffer, other.Buffer, other.Length * sizeof(Unit));
  SetLength(other.Length);
}

template <class Unit, class Self>
EStringBody<Unit, Self>::EStringBody(EStringBody&& other) noexcept : OSLObject() {
  if (other.Capacity == 0) {
    // A viewed buffer is not ours to take; make our own copy.
    if (other.Buffer) Assign(other.Buffer, other.Length);
    return;
  }
  // Takes the owned buffer; the source is left empty with no buffer.
  Buffer = other.Buffer;
  Length = other.Length;
  Capacity = other.Capacity;
  other.Buffer = nullptr;
  other.Length = other.Capacity = 0;
}

template <class Unit, class Self>
EStringBody<Unit, Self>::~EStringBody() {
  ReleaseBuffer();
}

template <class Unit, class Self>
EStringBody<Unit, Self>& EStringBody<Unit, Self>::operator=(const EStringBody& other) {
  Assign(other);
  return *this;
}

template <class Unit, class Self>
EStringBody<Unit, Self>& EStringBody<Unit, Self>::operator=(EStringBody&& other) noexcept {
  // Without this guard, ReleaseBuffer below would free the buffer about to be taken.
  if (this == &other) return *this;
  if (other.Capacity == 0) {
    // A viewed source is copied and keeps viewing its buffer.
    Assign(other);
    return *this;
  }
  ReleaseBuffer();
  Buffer = other.Buffer;
  Length = other.Length;
  Capacity = other.Capacity;
  other.Buffer = nullptr;
  other.Length = other.Capacity = 0;
  return *this;
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::Reserve(std::uint32_t n) {
  // Raising 0 to 1 means every buffer holds at least one unit plus the terminator.
  if (n == 0) n = 1;
  // Keeps (n + 1) * sizeof(Unit) within size_t.
  const std::size_t maxUnits = static_cast<std::size_t>(-1) / sizeof(Unit) - 1;
  Unit* fresh = nullptr;
  if (n <= maxUnits) {
    const std::size_t bytes = (std::size_t(n) + 1) * sizeof(Unit);
    if (Buffer && Capacity) {
      // An owned buffer is resized in place or moved; if this fails, Buffer is still set and the
      // release below frees it.
      fresh = static_cast<Unit*>(oslHeapReallocate(nullptr, Buffer, bytes, 0));
      if (fresh) Buffer = nullptr;  // moved into `fresh`
    } else {
      // There is no buffer, or only a viewed one: allocate and copy up to n units of the viewed
      // text. Example: viewing 10 units, Reserve(4) keeps 4.
      fresh = static_cast<Unit*>(oslHeapAllocate(nullptr, bytes, 0));
      if (fresh) {
        // A viewed buffer is copied, never freed.
        std::uint32_t keep = Buffer ? (Length < n ? Length : n) : 0;
        if (keep) std::memcpy(fresh, Buffer, keep * sizeof(Unit));
        fresh[keep] = 0;
        Buffer = nullptr;
      }
    }
  }
  // Failure in either branch loses the text: an owned buffer is freed and a viewed one is
  // forgotten.
  if (!fresh) {
    ReleaseBuffer();
    return;
  }
  Buffer = fresh;
  // Capacity excludes the terminator slot; the allocation holds n + 1 units.
  Capacity = n;
  // Callers keep at least their length; a shrink below it cuts the text
  // rather than leaving the length past the buffer.
  if (Length > n) {
    Length = n;
    Buffer[n] = 0;
  }
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::ReleaseBuffer() {
  // A zero capacity marks a viewed buffer, which is forgotten but not freed.
  if (Buffer && Capacity) oslHeapFree(nullptr, Buffer, 0);
  Buffer = nullptr;
  Length = 0;
  Capacity = 0;
}

template <class Unit, class Self>
const Unit* EStringBody<Unit, Self>::GetText() const {
  // A shared read-only empty text, so a string without a buffer still yields a valid
  // zero-terminated pointer.
  static const Unit empty[1] = {0};
  return Buffer ? Buffer : empty;
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::SetLength(std::uint32_t length) {
  // Does nothing on a missing or viewed buffer, so the terminator is only written into memory the
  // string owns.
  if (!Buffer || !Capacity) return;
  // The buffer holds Capacity + 1 units, so Buffer[Capacity] is in range. Example: capacity 16 and
  // SetLength(20) give length 16.
  Length = length < Capacity ? length : Capacity;
  Buffer[Length] = 0;
}

template <class Unit, class Self>
bool EStringBody<Unit, Self>::Owns(const Unit* pointer) const {
  // std::less_equal gives a total order even for pointers into unrelated arrays. The range
  // includes Buffer + Length, so a pointer to the terminator counts as ours.
  std::less_equal<const Unit*> le;
  return Buffer && le(Buffer, pointer) && le(pointer, Buffer + Length);
}

template <class Unit, class Self>
bool EStringBody<Unit, Self>::GrowFor(std::uint32_t length) {
  // A length equal to the capacity still grows. Example: capacity 16 and length 16 reserve
  // GrowthFor(16) = 25.
  if (length < Capacity) return true;
  std::uint32_t n = GrowthFor(length);
  if (n == 0) return false;
  Reserve(n);
  // Reserve may have failed and dropped the buffer, and with it the text.
  return Buffer && Capacity >= length;
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::Assign(const Unit* text) {
  // Assigning our own text from its start changes nothing; other pointers into our buffer are
  // caught by Owns below.
  if (text && text == Buffer) return;
  Assign(text, TextLength(text));
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::Assign(const Unit* text, std::uint32_t count) {
  // A null text assigns the empty text, which still reserves one unit.
  if (!text) count = 0;
  if (count && Owns(text)) {
    // Part of our own text: the reservation below may move it.
    Self copy(text, count);
    Assign(copy);
    return;
  }
  // Capacity follows the growth policy, so an oversized buffer shrinks. Example: 10 units reserve
  // 16.
  std::uint32_t n = GrowthFor(count);
  if (n == 0) return;
  Reserve(n);
  // A failed reservation leaves the string empty with no buffer.
  if (!Buffer) return;
  if (count) std::memcpy(Buffer, text, count * sizeof(Unit));
  Length = count;
  Buffer[count] = 0;
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::Assign(const EStringBody& other) {
  if (this == &other) return;
  // The owned buffer is kept and only the length is cut.
  if (other.Length == 0 && Capacity) {
    Length = 0;
    Buffer[0] = 0;
    return;
  }
  // `other` views part of our own buffer, which the reservation below may move or free.
  if (Owns(other.Buffer) && other.Length) {
    Self copy(other.Buffer, other.Length);
    Assign(copy);
    return;
  }
  // Length + 1 would wrap to 0.
  if (other.Length >= 0xFFFFFFFFu) return;
  // Unlike the text overloads, this reserves one spare unit beyond the length rather than using
  // the growth policy.
  Reserve(other.Length + 1);
  if (!Buffer) return;
  if (other.Length) std::memcpy(Buffer, other.Buffer, other.Length * sizeof(Unit));
  Length = other.Length;
  Buffer[Length] = 0;
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::Append(Unit unit) {
  // The parameter's address serves as a one-unit text.
  Append(&unit, 1);
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::Append(const Unit* text) {
  Append(text, TextLength(text));
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::Append(const Unit* text, std::uint32_t count) {
  if (!text || count == 0) {
    if (!Buffer) Reserve(1);  // any text operation leaves an owned buffer
    return;
  }
  // The new length stays at most 0xFFFFFFFE; a longer append leaves the string unchanged.
  if (count > 0xFFFFFFFEu - Length) return;
  // Appending part of ourselves: the text may move with the buffer.
  const bool ours = Owns(text);
  // The offset survives a buffer move, where the pointer would not.
  const std::size_t offset = ours ? static_cast<std::size_t>(text - Buffer) : 0;
  const std::uint32_t length = Length + count;
  if (!GrowFor(length)) return;
  if (ours) text = Buffer + offset;
  // memmove, because the source may lie in our own buffer. Example: "abc" at capacity 3 appending
  // its own "bc" grows to 8 units and copies from offset 1.
  std::memmove(Buffer + Length, text, count * sizeof(Unit));
  Length = length;
  Buffer[Length] = 0;
}

template <class Unit, class Self>
void EStringBody<Unit, Self>::Append(const EStringBody& other) {
  Append(other.Buffer, other.Length);
}

template <class Unit, class Self>
Self EStringBody<Unit, Self>::Concat(const Unit* a, std::uint32_t aLength, const Unit* b, std::uint32_t bLength) {
  // A fresh string each time; an empty result still holds a one-unit buffer unless reserving
  // failed.
  Self result;
  if (!a) aLength = 0;
  if (!b) bLength = 0;
  // A sum above 0xFFFFFFFE returns an empty string with no buffer.
  if (bLength > 0xFFFFFFFEu - aLength) return result;
  // Exactly the sum (at least 1), with no growth slack.
  result.Reserve(aLength + bLength);
  if (!result.Buffer) return result;
  if (aLength) std::memcpy(result.Buffer, a, aLength * sizeof(Unit));
  if (bLength) std::memcpy(result.Buffer + aLength, b, bLength * sizeof(Unit));
  result.SetLength(aLength + bLength);
  return result;
}

template <class Unit, class Self>
Self EStringBody<Unit, Self>::Left(std::uint32_t count) const {
  // With no buffer, Length is 0, so the count becomes 0.
  return Concat(Buffer, count < Length ? count : Length, nullptr, 0);
}

template <class Unit, class Self>
Self EStringBody<Unit, Self>::Right(std::uint32_t count) const {
  if (count > Length) count = Length;
  // Example: "hello" with Right(2) starts at offset 3 and gives "lo".
  return Concat(Buffer ? Buffer + (Length - count) : nullptr, count, nullptr, 0);
}

template <class Unit, class Self>
Self EStringBody<Unit, Self>::Middle(std::uint32_t start, std::uint32_t count) const {
  // A start at or past the end gives an empty string.
  if (start >= Length) return Concat(nullptr, 0, nullptr, 0);
  // This also clips ToEnd. Example: "hello" with Middle(1) gives the 4 units "ello".
  if (count > Length - start) count = Length - start;
  return Concat(Buffer + start, count, nullptr, 0);
}

template <class Unit, class Self>
std::int32_t EStringBody<Unit, Self>::Find(const Unit* text, std::uint32_t start) const {
  // Even an empty text is not found at start == Length.
  if (start >= Length) return -1;
  const std::uint32_t n = TextLength(text);
  if (n == 0) return static_cast<std::int32_t>(start);
  // Since n is at least 1, i stays below Length and Length - i never wraps. Example: length 5 and
  // n 2 try positions up to 3.
  for (std::uint32_t i = start; n <= Length - i; ++i)
    if (std::memcmp(Buffer + i, text, n * sizeof(Unit)) == 0) return static_cast<std::int32_t>(i);
  return -1;
}

template <class Unit, class Self>
std::int32_t EStringBody<Unit, Self>::FindUnit(Unit unit, std::uint32_t start) const {
  // Buffer is only read when Length is nonzero, so a string without a buffer gives -1.
  for (std::uint32_t i = start; i < Length; ++i)
    if (Buffer[i] == unit) return static_cast<std::int32_t>(i);
  return -1;
}

template <class Unit, class Self>
int EStringBody<Unit, Self>::Compare(const Unit* text) const {
  // An empty string equals null or "". An EString compares above a text whose first byte is 0x80
  // or more, because that byte is negative.
  if (Length == 0) return text ? -CompareValue(text[0]) : 0;
  // A null text acts as empty, so the result is our first unit's value.
  if (!text) return CompareValue(Buffer[0]);
  // If `text` ends inside our length, its zero differs from our unit and returns here.
  for (std::uint32_t i = 0; i < Length; ++i) {
    if (Buffer[i] != text[i]) return CompareValue(Buffer[i]) - CompareValue(text[i]);
    if (text[i] == 0) return 0;  // an embedded zero met the text's end
  }
  // All our units matched: 0 if `text` ends here too, otherwise negative. Example: "ab" against
  // "abc" gives -'c'.
  return -CompareValue(text[Length]);
}

template <class Unit, class Self>
int EStringBody<Unit, Self>::CompareNoCase(const Unit* text) const {
  // GetText makes a string without a buffer count as "" rather than null, so it equals a null
  // text.
  return CompareNoCaseUnits(GetText(), text);
}

// These explicit instantiations match the extern declarations in the header, so other files link
// against this code.
template class EStringBody<char, EString>;
template class EStringBody<char16_t, EWideString>;

// ---- conversions across kinds ------------------------------------------

EString::EString(const char16_t* text) { Assign(text); }
EString::EString(const char16_t* text, std::uint32_t count) { Assign(text, count); }
EString::EString(const EWideString& text) { Assign(text); }

void EString::Assign(const char16_t* text) { Assign(text, EWideString::TextLength(text)); }
void EString::Assign(const EWideString& text) { Assign(text.GetBuffer(), text.GetLength()); }

void EString::Assign(const char16_t* text, std::uint32_t count) {
  // The platform calls take int counts, so a larger count, like a null text, converts nothing.
  if (!text || count > 0x7FFFFFFF) count = 0;
  const int source = static_cast<int>(count);
  // A null output asks only for the number of units needed.
  const int n = count ? platform::WideToAnsi(text, source, nullptr, 0) : 0;
  const std::uint32_t units = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  // Even a conversion that yields nothing reserves one unit, so the string is left with an empty
  // owned buffer.
  std::uint32_t room = GrowthFor(units);
  if (room == 0) return;
  Reserve(room);
  if (!Buffer) return;
  // The second call writes into the reserved buffer, limited to the measured size.
  const int made = units ? platform::WideToAnsi(text, source, Buffer, static_cast<int>(units)) : 0;
  Length = 0;
  // A zero, negative or larger-than-measured result leaves an empty string.
  SetLength(made > 0 && static_cast<std::uint32_t>(made) <= units ? static_cast<std::uint32_t>(made) : 0);
}

EWideString::EWideString(const char* text) { Assign(text); }
EWideString::EWideString(const char* text, std::uint32_t count) { Assign(text, count); }
EWideString::EWideString(const EString& text) { Assign(text); }

void EWideString::Assign(const char* text) { Assign(text, EString::TextLength(text)); }
void EWideString::Assign(const EString& text) { Assign(text.GetBuffer(), text.GetLength()); }

void EWideString::Assign(const char* text, std::uint32_t count) {
  if (!text || count > 0x7FFFFFFF) count = 0;
  const int source = static_cast<int>(count);
  const int n = count ? platform::AnsiToWide(text, source, nullptr, 0) : 0;
  const std::uint32_t units = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  std::uint32_t room = GrowthFor(units);
  if (room == 0) return;
  Reserve(room);
  if (!Buffer) return;
  const int made = units ? platform::AnsiToWide(text, source, Buffer, static_cast<int>(units)) : 0;
  Length = 0;
  SetLength(made > 0 && static_cast<std::uint32_t>(made) <= units ? static_cast<std::uint32_t>(made) : 0);
}

// ---- number texts -------------------------------------------------------

namespace {

// Every number text reserves at least this many units.
constexpr int NumberRoom = 32;
constexpr const char HexDigits[] = "0123456789ABCDEF";
// Fraction digits when no count is given, and the most a 64-bit scaled
// value can carry.
constexpr int DefaultDecimals = 9;
constexpr int MaxDecimals = 18;
// Keeping the scaled value below 2^63 keeps the conversion to uint64 in range.
constexpr double TwoTo63 = 9223372036854775808.0;

// Writes the `digits` lowest digits of `value` in `base` ending at `end`.
template <class Unit>
void PutDigits(Unit* end, std::uint64_t value, int digits, unsigned base) {
  // Writes backwards from `end`. Extra digits come out as '0', and too few keep the lowest ones.
  // Example: 255 in base 16 with 4 digits gives "00FF".
  for (int i = 0; i < digits; ++i) {
    *--end = static_cast<Unit>(HexDigits[value % base]);
    value /= base;
  }
}

int DigitCount(std::uint64_t value, unsigned base) {
  // Zero counts as one digit. Example: 255 in base 16 has 2.
  int n = 1;
  while (value >= base) {
    value /= base;
    ++n;
  }
  return n;
}

// The fraction text as bytes, into `out` (room for sign, 19 digits, point
// and MaxDecimals digits).
int FormatFraction(char* out, double x, int decimals) {
  int n = 0;
  if (x < 0) {
    out[n++] = '-';
    x = -x;
  }
  // Counts above 18 are cut to 18; counts of 0 or below use the default.
  int c = decimals > 0 ? (decimals < MaxDecimals ? decimals : MaxDecimals) : DefaultDecimals;
  std::uint64_t scale = 1;
  for (int i = 0; i < c; ++i) scale *= 10;
  // Adding 0.5 rounds to the nearest value at the last kept digit.
  double scaled = x * static_cast<double>(scale) + 0.5;
  if (!(scaled < TwoTo63)) {  // also catches NaN
    out[n++] = '0';
    out[n++] = '.';
    out[n++] = '0';
    return n;
  }
  // The whole part comes from the rounded value, so rounding carries into it. Example: 0.999 with
  // 2 decimals scales to 100.4, giving whole 1 and then "1.00".
  std::uint64_t whole = static_cast<std::uint64_t>(scaled) / scale;
  int digits = DigitCount(whole, 10);
  PutDigits(out + n + digits, whole, digits, 10);
  n += digits;
  out[n++] = '.';
  double rest = (x - static_cast<double>(whole)) * static_cast<double>(scale) + 0.5;
  // Once the carry has raised the whole part, the rest is negative and becomes 0.
  std::uint64_t fraction = rest > 0 ? static_cast<std::uint64_t>(rest) : 0;
  // Keeps the fraction to c digits if floating error pushes it to the scale.
  if (fraction >= scale) fraction = scale - 1;
  for (std::uint64_t unit = scale / 10; unit > 0; unit /= 10) {
    // With the default count, digits stop once the rest is zero. Example: 2.5 gives fraction
    // 500000000, writes '5', then stops at "2.5".
    if (decimals <= 0 && fraction == 0) break;
    out[n++] = HexDigits[fraction / unit];
    fraction %= unit;
  }
  return n;
}

// Sign, the 19 digits of a whole part below 2^63, the point, up to 18 decimals and one spare.
constexpr int FractionRoom = 1 + 19 + 1 + MaxDecimals + 1;

}  // namespace

EString EString::Hex(std::uint32_t value, int width) {
  EString text;
  const int digits = width >= 1 ? width : DigitCount(value, 16);
  text.Reserve(static_cast<std::uint32_t>(digits > NumberRoom ? digits : NumberRoom));
  if (!text.Buffer) return text;
  // Digits end at Buffer + digits; the reservation of at least `digits` units lets SetLength keep
  // them all.
  PutDigits(text.Buffer + digits, value, digits, 16);
  text.SetLength(static_cast<std::uint32_t>(digits));
  return text;
}

EWideString EWideString::Decimal(std::int32_t value, int width) {
  EWideString text;
  text.Reserve(static_cast<std::uint32_t>(width > NumberRoom ? width : NumberRoom));
  if (!text.Buffer) return text;
  std::uint32_t n = 0;
  // Unsigned negation handles INT32_MIN: 0u - 0x80000000 is 0x80000000, which prints as
  // 2147483648.
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    text.Buffer[n++] = u'-';
    magnitude = 0u - magnitude;
  }
  // The width counts the sign. Example: -42 with width 5 gives "-0042".
  int digits = width > 0 ? width - static_cast<int>(n) : DigitCount(magnitude, 10);
  PutDigits(text.Buffer + n + digits, magnitude, digits, 10);
  text.SetLength(n + static_cast<std::uint32_t>(digits));
  return text;
}

EString EString::Fraction(double value, int decimals) {
  char bytes[FractionRoom];
  int n = FormatFraction(bytes, value, decimals);
  // The count constructor copies exactly n bytes; the buffer is not zero-terminated.
  return EString(bytes, static_cast<std::uint32_t>(n));
}

EWideString EWideString::Fraction(double value, int decimals) {
  char bytes[FractionRoom];
  int n = FormatFraction(bytes, value, decimals);
  // These bytes are converted to UTF-16 through the code page.
  return EWideString(bytes, static_cast<std::uint32_t>(n));
}

EString EString::Format(const char* format, ...) {
  EString text;
  if (!format) return text;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call consumes `args`, so the writing call needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative count (a formatting error) returns an empty string with no buffer.
  if (n >= 0) {
    // Reserve(n) gives n + 1 units, matching the size passed to vsnprintf, terminator included.
    text.Reserve(static_cast<std::uint32_t>(n));
    if (text.Buffer) {
      std::vsnprintf(text.Buffer, std::size_t(n) + 1, format, again);
      text.SetLength(static_cast<std::uint32_t>(n));
    }
  }
  va_end(again);
  return text;
}

// The runtime's strings: EString (bytes in the system ANSI code page) and
// EWideString (UTF-16), both on one generic body that differs only in the
// unit type.
//
// Ownership: a string owns its buffer exactly when its capacity is nonzero.
// A buffer with capacity 0 belongs to someone else (see AttachBuffer); the
// string never frees it and copies the text into a buffer of its own as soon
// as it needs room. Owned buffers come from the runtime heap and hold
// capacity + 1 units (the terminator).
//
// Growth: an operation whose new length n is not below the capacity reserves
// n + n / 2 + 1 units.
#pragma once

#include <cstdint>

#include "core/object.h"

class EString;
class EWideString;

template <class Unit, class Self>
class EStringBody : public OSLObject {
public:
  using UnitType = Unit;
  // A count meaning "up to the end" (Middle).
  static constexpr std::uint32_t ToEnd = 0xFFFFFFFF;

  EStringBody() = default;
  explicit EStringBody(const Unit* text);  // capacity by the growth policy
  EStringBody(const Unit* text, std::uint32_t count);
  EStringBody(const EStringBody& other);  // capacity = length (at least 1)
  EStringBody(EStringBody&& other) noexcept;
  ~EStringBody() override;

  EStringBody& operator=(const EStringBody& other);
  EStringBody& operator=(EStringBody&& other) noexcept;
  EStringBody& operator=(const Unit* text) { Assign(text); return *this; }

  // Slot 4: makes room for n units (at least 1) plus the terminator;
  // reallocating an owned buffer may also shrink it. On failure the string
  // is left without buffer (capacity 0, length 0).
  virtual void Reserve(std::uint32_t n);
  // Slot 5: frees an owned buffer; the string is empty with no buffer.
  virtual void ReleaseBuffer();

  // The text, zero-terminated; null for a string that never held text.
  const Unit* GetBuffer() const { return Buffer; }
  Unit* GetBuffer() { return Buffer; }
  // Like GetBuffer, but "" instead of null.
  const Unit* GetText() const;
  std::uint32_t GetLength() const { return Length; }
  std::uint32_t GetCapacity() const { return Capacity; }
  bool IsEmpty() const { return Length == 0; }
  Unit operator[](std::uint32_t index) const { return index < Length ? Buffer[index] : Unit(0); }

  // Views `length` units at `buffer` without owning them (capacity 0); the
  // caller keeps the buffer alive and zero-terminated while it is viewed.
  // Inline: the XML reader attaches one per element and attribute.
  void AttachBuffer(Unit* buffer, std::uint32_t length) {
    if (Capacity != 0) ReleaseBuffer();
    Buffer = buffer;
    Length = buffer ? length : 0;
  }
  // Sets the length after writing into a reserved buffer (clipped to the
  // capacity) and writes the terminator.
  void SetLength(std::uint32_t length);

  // Assigning a text always reserves L + L / 2 + 1 (so it may shrink);
  // null leaves an empty text.
  void Assign(const Unit* text);
  void Assign(const Unit* text, std::uint32_t count);
  void Assign(const EStringBody& other);

  void Append(Unit unit);
  void Append(const Unit* text);
  void Append(const Unit* text, std::uint32_t count);
  void Append(const EStringBody& other);
  EStringBody& operator+=(Unit unit) { Append(unit); return *this; }
  EStringBody& operator+=(const Unit* text) { Append(text); return *this; }
  EStringBody& operator+=(const EStringBody& other) { Append(other); return *this; }

  // Parts of the string; counts past the end are cut at the end.
  Self Left(std::uint32_t count) const;
  Self Right(std::uint32_t count) const;
  Self Middle(std::uint32_t start, std::uint32_t count = ToEnd) const;

  // The first position >= start where `text` occurs, or -1; -1 when start
  // is not below the length; an empty text is found at start.
  std::int32_t Find(const Unit* text, std::uint32_t start = 0) const;
  // The first position >= start holding `unit`, or -1.
  std::int32_t FindUnit(Unit unit, std::uint32_t start = 0) const;

  // Case-sensitive; only the sign is meaningful. EString compares bytes as
  // signed values, EWideString units as unsigned values.
  int Compare(const Unit* text) const;
  int Compare(const EStringBody& other) const { return Compare(other.Buffer); }
  // ASCII letters folded, nothing else (see the free CompareNoCase).
  int CompareNoCase(const Unit* text) const;
  int CompareNoCase(const EStringBody& other) const { return CompareNoCase(other.Buffer); }

  friend bool operator==(const EStringBody& a, const EStringBody& b) { return a.Compare(b) == 0; }
  friend bool operator==(const EStringBody& a, const Unit* b) { return a.Compare(b) == 0; }
  friend bool operator<(const EStringBody& a, const EStringBody& b) { return a.Compare(b) < 0; }

  friend Self operator+(const EStringBody& a, const Unit* b) { return Concat(a.Buffer, a.Length, b, TextLength(b)); }
  friend Self operator+(const EStringBody& a, const EStringBody& b) {
    return Concat(a.Buffer, a.Length, b.Buffer, b.Length);
  }
  friend Self operator+(const Unit* a, const EStringBody& b) { return Concat(a, TextLength(a), b.Buffer, b.Length); }
  friend Self operator+(const EStringBody& a, Unit b) { return Concat(a.Buffer, a.Length, &b, 1); }

  // Length of a zero-terminated text; 0 for null.
  static std::uint32_t TextLength(const Unit* text);

protected:
  // A new string of exactly a + b units (at least 1).
  static Self Concat(const Unit* a, std::uint32_t aLength, const Unit* b, std::uint32_t bLength);
  // Room for `length` units by the growth policy; false when there is none.
  bool GrowFor(std::uint32_t length);
  bool Owns(const Unit* pointer) const;

  Unit* Buffer = nullptr;
  std::uint32_t Length = 0;
  std::uint32_t Capacity = 0;
};

class EString : public EStringBody<char, EString> {
  OSL_DECLARE_CLASS()

public:
  using EStringBody::EStringBody;
  using EStringBody::operator=;
  EString() = default;
  EString(const char* text) : EStringBody(text) {}  // NOLINT: texts convert implicitly
  EString(const EString&) = default;
  EString(EString&&) noexcept = default;
  EString& operator=(const EString&) = default;
  EString& operator=(EString&&) noexcept = default;

  // From UTF-16, converted to the system ANSI code page; unmappable
  // characters become the system's default character.
  explicit EString(const char16_t* text);
  EString(const char16_t* text, std::uint32_t count);
  explicit EString(const EWideString& text);
  void Assign(const char16_t* text);
  void Assign(const char16_t* text, std::uint32_t count);
  void Assign(const EWideString& text);
  using EStringBody::Assign;
  EString& operator=(const char16_t* text) { Assign(text); return *this; }
  EString& operator=(const EWideString& text);

  // Upper-case hexadecimal: the `width` lowest digits zero-padded, or with
  // width < 1 the fewest digits that show the value.
  static EString Hex(std::uint32_t value, int width);
  // Decimal fraction with `decimals` digits after the point; decimals <= 0
  // writes up to nine, stopping when the rest is zero ("2." for 2.0).
  static EString Fraction(double value, int decimals);
  // printf-style formatting.
  static EString Format(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 1, 2)))
#endif
      ;
};

class EWideString : public EStringBody<char16_t, EWideString> {
  OSL_DECLARE_CLASS()

public:
  using EStringBody::EStringBody;
  using EStringBody::operator=;
  EWideString() = default;
  EWideString(const char16_t* text) : EStringBody(text) {}  // NOLINT: texts convert implicitly
  EWideString(const EWideString&) = default;
  EWideString(EWideString&&) noexcept = default;
  EWideString& operator=(const EWideString&) = default;
  EWideString& operator=(EWideString&&) noexcept = default;

  // From bytes in the system ANSI code page, precomposed.
  explicit EWideString(const char* text);
  EWideString(const char* text, std::uint32_t count);
  explicit EWideString(const EString& text);
  void Assign(const char* text);
  void Assign(const char* text, std::uint32_t count);
  void Assign(const EString& text);
  using EStringBody::Assign;
  EWideString& operator=(const char* text) { Assign(text); return *this; }
  EWideString& operator=(const EString& text) { Assign(text); return *this; }

  // Decimal: exactly `width` units including a minus sign (the lowest
  // digits, zero-padded), or with width <= 0 the fewest digits.
  static EWideString Decimal(std::int32_t value, int width);
  // As EString::Fraction, converted.
  static EWideString Fraction(double value, int decimals);
};

inline EString& EString::operator=(const EWideString& text) {
  Assign(text);
  return *this;
}

// Compares two zero-terminated texts with 'a'-'z' folded to 'A'-'Z' and
// nothing else (full-width letters and double-byte characters compare
// exactly); bytes are taken unsigned. Null sorts before any non-empty text.
int CompareNoCase(const char* a, const char* b);
int CompareNoCase(const char16_t* a, const char16_t* b);

extern template class EStringBody<char, EString>;
extern template class EStringBody<char16_t, EWideString>;

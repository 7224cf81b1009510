#include "text/encoding/code_page_932.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/encoding/jis_code.h"
#include "text/encoding/jis_tables.h"

namespace code_page_932 {

namespace {

constexpr char16_t Replacement = 0xFFFD;
constexpr char DefaultCharacter = '?';
// Code page 932 codes below this are single bytes.
constexpr int FirstDoubleByteCode = 0x100;

// The unit the code page has for a character that JIS X 0208 maps to
// another one: the same cell, spelt as Windows spells it.
struct JISForm {
  char16_t JIS;
  char16_t CodePage;
};
constexpr JISForm JISForms[] = {
    {0x00A2, 0xFFE0}, {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}, {0x2016, 0x2225}, {0x301C, 0xFF5E},
};

bool IsJISX0212Cell(std::uint16_t jis) {
  return std::binary_search(JISX0212Cells, JISX0212Cells + JISX0212CellCount, jis);
}

bool IsTrailByte(unsigned byte) { return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC); }

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One character read from `s` (`n` >= 1 bytes left): its unit and its
// byte count, 0 when the first byte starts none.
struct Decoded {
  char16_t Unit;
  std::size_t Bytes;
};

Decoded DecodeOne(const unsigned char* s, std::size_t n) {
  const unsigned first = s[0];
  if (first < 0x80) return {char16_t(first), 1};
  if (IsLeadByte(static_cast<unsigned char>(first))) {
    if (n < 2 || !IsTrailByte(s[1])) return {Replacement, 0};
    const std::uint16_t jis = ShiftJISToJIS(static_cast<std::uint16_t>(first << 8 | s[1]));
    const int unit = JISToUnicode(jis);
    if (unit < 0 || IsJISX0212Cell(jis)) return {Replacement, 0};
    return {char16_t(unit), 2};
  }
  const int unit = JISToUnicode(static_cast<std::uint16_t>(first));
  return unit < 0 ? Decoded{Replacement, 0} : Decoded{char16_t(unit), 1};
}

// The code page's code of `unit` (a single byte below 0x100), or -1. Only
// the round trip is the code page's own: the one-way entries and the JIS X
// 0212 ideographs decode to other characters.
int CodeOf(char16_t unit) {
  const int jis = UnicodeToJIS(unit);
  if (jis < 0) return -1;
  const auto code = static_cast<std::uint16_t>(jis);
  if (JISToUnicode(code) != unit || IsJISX0212Cell(code)) return -1;
  return JISToShiftJIS(code);
}

// Collects output, counting all of it and keeping what fits.
template <class Unit>
struct Sink {
  Unit* Destination;
  int Capacity;
  int Count = 0;

  void Put(Unit unit) {
    if (Destination && Count < Capacity) Destination[Count] = unit;
    ++Count;
  }
};

}  // namespace

int ToWide(const char* source, int sourceLength, char16_t* destination, int capacity) {
  if (!source) return 0;
  const std::size_t n = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  Sink<char16_t> sink{destination, capacity};
  for (std::size_t i = 0; i < n;) {
    const Decoded d = DecodeOne(bytes + i, n - i);
    sink.Put(d.Unit);
    i += d.Bytes ? d.Bytes : 1;
  }
  return sink.Count;
}

int FromWide(const char16_t* source, int sourceLength, char* destination, int capacity) {
  if (!source) return 0;
  std::size_t n = 0;
  if (sourceLength < 0) {
    while (source[n]) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(sourceLength);
  }
  Sink<char> sink{destination, capacity};
  for (std::size_t i = 0; i < n; ++i) {
    if (IsHighSurrogate(source[i]) && i + 1 < n && IsLowSurrogate(source[i + 1])) {
      sink.Put(DefaultCharacter);
      ++i;
      continue;
    }
    const int code = CodeOf(source[i]);
    if (code < 0) {
      sink.Put(DefaultCharacter);
    } else if (code < FirstDoubleByteCode) {
      sink.Put(static_cast<char>(code));
    } else {
      sink.Put(static_cast<char>(code >> 8));
      sink.Put(static_cast<char>(code & 0xFF));
    }
  }
  return sink.Count;
}

bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

const platform::AnsiConverter Converter = {ToWide, FromWide, IsLeadByte};

std::optional<std::u16string> Decode(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::u16string text;
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = DecodeOne(s + i, bytes.size() - i);
    if (d.Bytes == 0) return std::nullopt;
    text += d.Unit;
    i += d.Bytes;
  }
  return text;
}

std::optional<std::string> Encode(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    const int code = CodeOf(unit);
    if (code < 0) return std::nullopt;
    if (code >= FirstDoubleByteCode) bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
  }
  return bytes;
}

std::optional<std::string> EncodeKeyText(std::u16string_view text) {
  std::u16string spelt(text);
  for (char16_t& unit : spelt) {
    for (const JISForm& form : JISForms) {
      if (unit == form.JIS) unit = form.CodePage;
    }
  }
  return Encode(spelt);
}

}  // namespace code_page_932

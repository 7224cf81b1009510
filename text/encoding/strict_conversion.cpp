#include "text/encoding/strict_conversion.h"

#include "text/encoding/encoding.h"
#include "text/encoding/jis_code.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr std::uint32_t kMaxStringLength = 0xFFFFFFFEu;
constexpr char32_t kFirstAstral = 0x10000;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool InRange(unsigned byte, unsigned low, unsigned high) { return byte >= low && byte <= high; }

// One step of a strict decoder: the bytes it took, the units they stand
// for (none for an escape sequence), and whether they were valid.
struct Step {
  std::ptrdiff_t Length = 1;
  int Units = 0;
  char16_t Unit[2] = {0, 0};
  bool Valid = false;

  static Step Invalid(std::ptrdiff_t length) {
    Step step;
    step.Length = length;
    return step;
  }
  static Step Of(std::ptrdiff_t length, int code) {
    Step step;
    step.Length = length;
    if (code < 0) return step;
    step.Units = 1;
    step.Unit[0] = static_cast<char16_t>(code);
    step.Valid = true;
    return step;
  }
};

// Shift_JIS: ASCII, single bytes 0xA0-0xDF, and pairs of a lead byte
// (0x81-0x9F, 0xE0-0xFC) and a trail byte (0x40-0x7E, 0x80-0xFC) that the
// table maps. A bad trail is not taken with its lead: it may be text.
Step ShiftJISStep(const unsigned char* s, std::ptrdiff_t n) {
  const unsigned lead = s[0];
  if (lead < 0x80) return Step::Of(1, static_cast<int>(lead));
  if (InRange(lead, 0xA0, 0xDF)) return Step::Of(1, JISToUnicode(static_cast<std::uint16_t>(lead)));
  if (!InRange(lead, 0x81, 0x9F) && !InRange(lead, 0xE0, 0xFC)) return Step::Invalid(1);
  if (n < 2) return Step::Invalid(1);
  const unsigned trail = s[1];
  if (!InRange(trail, 0x40, 0x7E) && !InRange(trail, 0x80, 0xFC)) return Step::Invalid(1);
  return Step::Of(2, JISToUnicode(ShiftJISToJIS(static_cast<std::uint16_t>(lead << 8 | trail))));
}

// EUC-JP: ASCII, 0x8E with a half-width katakana byte (0xA1-0xDF), and
// JIS X 0208 pairs of bytes 0xA1-0xFE that the table maps. The three-byte
// JIS X 0212 form has no table here.
Step EUCStep(const unsigned char* s, std::ptrdiff_t n) {
  const unsigned lead = s[0];
  if (lead < 0x80) return Step::Of(1, static_cast<int>(lead));
  if (n < 2) return Step::Invalid(1);
  const unsigned trail = s[1];
  if (lead == jis_detail::kEucSingleShift2) {
    if (!InRange(trail, 0xA1, 0xDF)) return Step::Invalid(1);
    return Step::Of(2, JISToUnicode(static_cast<std::uint16_t>(trail)));
  }
  if (!InRange(lead, 0xA1, 0xFE) || !InRange(trail, 0xA1, 0xFE)) return Step::Invalid(1);
  return Step::Of(2, JISToUnicode(EUCToJIS(static_cast<std::uint16_t>(lead << 8 | trail))));
}

enum class ISOMode : std::uint8_t { ASCII, Roman, Kanji };

// ISO-2022-JP: the escapes to ASCII (ESC ( B), JIS-Roman (ESC ( J) and JIS
// X 0208 (ESC $ @, ESC $ B); 7-bit bytes in the one-byte sets, pairs of
// 0x21-0x7E that the table maps in JIS X 0208. Any other escape, and any
// 8-bit byte, is not valid.
Step ISO2022JPStep(const unsigned char* s, std::ptrdiff_t n, ISOMode* mode) {
  const unsigned byte = s[0];
  if (byte == kEscape) {
    if (n >= 3 && s[1] == '(' && (s[2] == 'B' || s[2] == 'J')) {
      *mode = s[2] == 'B' ? ISOMode::ASCII : ISOMode::Roman;
    } else if (n >= 3 && s[1] == '$' && (s[2] == 'B' || s[2] == '@')) {
      *mode = ISOMode::Kanji;
    } else {
      return Step::Invalid(1);
    }
    Step step;
    step.Length = 3;
    step.Valid = true;
    return step;
  }
  if (*mode != ISOMode::Kanji) {
    if (byte >= 0x80) return Step::Invalid(1);
    // JIS-Roman differs from ASCII in two places.
    if (*mode == ISOMode::Roman && byte == 0x5C) return Step::Of(1, 0x00A5);
    if (*mode == ISOMode::Roman && byte == 0x7E) return Step::Of(1, 0x203E);
    return Step::Of(1, static_cast<int>(byte));
  }
  if (!InRange(byte, 0x21, 0x7E) || n < 2 || !InRange(s[1], 0x21, 0x7E)) return Step::Invalid(1);
  return Step::Of(2, JISToUnicode(static_cast<std::uint16_t>(byte << 8 | s[1])));
}

// UTF-8 as the Unicode standard has it: no overlong forms, no surrogates,
// nothing beyond U+10FFFF. An invalid sequence is as long as its valid
// beginning, at least one byte.
Step UTF8Step(const unsigned char* s, std::ptrdiff_t n) {
  const unsigned lead = s[0];
  if (lead < 0x80) return Step::Of(1, static_cast<int>(lead));
  std::ptrdiff_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  char32_t code = 0;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
    code = lead & 0x1F;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return Step::Invalid(1);
  }
  for (std::ptrdiff_t k = 1; k < length; ++k) {
    const unsigned follower = k < n ? s[k] : 0x100;
    if (!InRange(follower, k == 1 ? low : 0x80, k == 1 ? high : 0xBF)) return Step::Invalid(k);
    code = code << 6 | (follower & 0x3F);
  }
  Step step;
  step.Length = length;
  step.Valid = true;
  if (code < kFirstAstral) {
    step.Units = 1;
    step.Unit[0] = static_cast<char16_t>(code);
  } else {
    step.Units = 2;
    step.Unit[0] = static_cast<char16_t>(0xD800 + ((code - kFirstAstral) >> 10));
    step.Unit[1] = static_cast<char16_t>(0xDC00 + ((code - kFirstAstral) & 0x3FF));
  }
  return step;
}

// UTF-16 little-endian with every surrogate paired; an odd last byte is
// not valid.
Step UTF16Step(const unsigned char* s, std::ptrdiff_t n) {
  if (n < 2) return Step::Invalid(1);
  const char16_t unit = static_cast<char16_t>(s[0] | s[1] << 8);
  if (!IsSurrogate(unit)) return Step::Of(2, unit);
  if (IsLowSurrogate(unit) || n < 4) return Step::Invalid(2);
  const char16_t next = static_cast<char16_t>(s[2] | s[3] << 8);
  if (!IsLowSurrogate(next)) return Step::Invalid(2);
  Step step;
  step.Length = 4;
  step.Units = 2;
  step.Unit[0] = unit;
  step.Unit[1] = next;
  step.Valid = true;
  return step;
}

Step NextStep(int index, const unsigned char* s, std::ptrdiff_t n, ISOMode* mode) {
  switch (index) {
    case encShiftJIS: return ShiftJISStep(s, n);
    case encUTF8: return UTF8Step(s, n);
    case encISO2022JP: return ISO2022JPStep(s, n, mode);
    case encEUCJP: return EUCStep(s, n);
    default: return UTF16Step(s, n);
  }
}

void Note(ConversionFault& fault, std::ptrdiff_t offset, std::ptrdiff_t length, char32_t character) {
  if (fault.Count++ == 0) {
    fault.First = offset;
    fault.FirstLength = length;
    fault.Character = character;
  }
}

// Whether `bytes` are valid in encoding `index`, one character's worth.
bool IsValidAlone(int index, const char* bytes, std::ptrdiff_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  ISOMode mode = ISOMode::ASCII;
  int units = 0;
  for (std::ptrdiff_t i = 0; i < length;) {
    const Step step = NextStep(index, s + i, length - i, &mode);
    if (!step.Valid) return false;
    units += step.Units;
    i += step.Length;
  }
  return units == 1;
}

// Whether the character `unit` has a form in the JIS-based encoding
// `index`: a code in the tables, written as bytes that are valid there (a
// code of the user-defined row goes into EUC-JP with the lead byte 0xFF,
// half-width katakana into ISO-2022-JP as 8-bit bytes, an escape character
// into ISO-2022-JP as an escape: none of them is).
bool HasJISForm(int index, char16_t unit) {
  if (unit < 0x80 && unit != kEscape) return true;
  if (IsSurrogate(unit) || UnicodeToJIS(unit) < 0) return false;
  char bytes[16];
  const std::ptrdiff_t length = EncodeUnits(index, &unit, 1, bytes, sizeof bytes);
  return length > 0 && length <= static_cast<std::ptrdiff_t>(sizeof bytes) && IsValidAlone(index, bytes, length);
}

// The characters of `text` that have no form in encoding `index`. A
// surrogate pair is one character; a lone surrogate has a form only where
// `keepLoneSurrogates` lets the lenient rules write it.
ConversionFault FindMissingForms(int index, const char16_t* units, std::uint32_t length, bool keepLoneSurrogates) {
  ConversionFault fault;
  const bool unicode = index == encUTF8 || index == encUTF16;
  for (std::uint32_t i = 0; i < length;) {
    const char16_t unit = units[i];
    if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
      if (!unicode) {
        const char32_t code = kFirstAstral + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
        Note(fault, i, 2, code);
      }
      i += 2;
      continue;
    }
    const bool hasForm = unicode ? (!IsSurrogate(unit) || keepLoneSurrogates) : HasJISForm(index, unit);
    if (!hasForm) Note(fault, i, 1, unit);
    ++i;
  }
  return fault;
}

// UTF-8 with surrogate pairs as four-byte sequences; a lone surrogate (let
// through by the caller) as its three-byte form, as the lenient rule has
// it. At most three bytes per unit.
std::uint32_t PutUTF8(const char16_t* units, std::uint32_t length, char* out) {
  auto* o = reinterpret_cast<unsigned char*>(out);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    char32_t code = units[i];
    if (IsHighSurrogate(code) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
      code = kFirstAstral + ((code - 0xD800) << 10) + (char32_t(units[++i]) - 0xDC00);
      o[k++] = static_cast<unsigned char>(0xF0 | code >> 18);
      o[k++] = static_cast<unsigned char>(0x80 | (code >> 12 & 0x3F));
      o[k++] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
      o[k++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code < 0x80) {
      o[k++] = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
      o[k++] = static_cast<unsigned char>(0xC0 | code >> 6);
      o[k++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else {
      o[k++] = static_cast<unsigned char>(0xE0 | code >> 12);
      o[k++] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
      o[k++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
  }
  return k;
}

std::uint32_t PutUTF16(const char16_t* units, std::uint32_t length, char* out) {
  for (std::uint32_t i = 0; i < length; ++i) {
    out[2 * i] = static_cast<char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return 2 * length;
}

}  // namespace

Status DecodeStrict(int index, const char* bytes, std::ptrdiff_t length, EWideString& text, ConversionFault* fault) {
  ConversionFault found;
  if (fault) *fault = found;
  if (index < 0 || index >= encCount) return InvalidEncodingStatus();
  if (length < 0 || !bytes) length = 0;
  // No valid sequence gives more units than it has bytes.
  if (static_cast<std::uint64_t>(length) > kMaxStringLength) return Status(StatusCode::LimitExceeded);
  const auto capacity = static_cast<std::uint32_t>(length);
  text.SetLength(0);
  text.Reserve(capacity);
  if (capacity != 0 && (text.GetBuffer() == nullptr || text.GetCapacity() < capacity))
    return Status(StatusCode::OutOfMemory);
  char16_t* out = text.GetBuffer();
  std::uint32_t units = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  ISOMode mode = ISOMode::ASCII;
  for (std::ptrdiff_t i = 0; i < length;) {
    const Step step = NextStep(index, s + i, length - i, &mode);
    if (!step.Valid) {
      Note(found, i, step.Length, 0);
    } else {
      for (int u = 0; u < step.Units; ++u) out[units++] = step.Unit[u];
    }
    i += step.Length;
  }
  if (capacity != 0) text.SetLength(units);
  if (fault) *fault = found;
  return found.Count == 0 ? Status::Ok() : Status(StatusCode::Damaged);
}

Status EncodeStrict(int index, const EWideString& text, EString& bytes, ConversionFault* fault,
                    bool keepLoneSurrogates) {
  if (fault) *fault = ConversionFault();
  if (index < 0 || index >= encCount) return InvalidEncodingStatus();
  const char16_t* units = text.GetText();
  const std::uint32_t length = text.GetLength();
  const ConversionFault missing = FindMissingForms(index, units, length, keepLoneSurrogates);
  if (missing.Count != 0) {
    if (fault) *fault = missing;
    return Status(StatusCode::Damaged);
  }
  if (index != encUTF8 && index != encUTF16) {
    // Every character has its form: the tables' own conversion writes it.
    return EncodeText(bytes, text, index) == oslErrorSuccess ? Status::Ok() : Status(StatusCode::OutOfMemory);
  }
  const std::uint64_t bound = std::uint64_t(length) * (index == encUTF8 ? 3 : 2);
  if (bound > kMaxStringLength) return Status(StatusCode::LimitExceeded);
  const auto capacity = static_cast<std::uint32_t>(bound);
  bytes.SetLength(0);
  bytes.Reserve(capacity);
  if (capacity != 0 && (bytes.GetBuffer() == nullptr || bytes.GetCapacity() < capacity))
    return Status(StatusCode::OutOfMemory);
  if (capacity == 0) return Status::Ok();
  const std::uint32_t written = index == encUTF8 ? PutUTF8(units, length, bytes.GetBuffer())
                                                 : PutUTF16(units, length, bytes.GetBuffer());
  bytes.SetLength(written);
  return Status::Ok();
}

#include "text/encoding.h"

#include <cstring>

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr char16_t kReplacement = u'?';

// Collects output units: counts all of them, stores those that fit.
template <typename Unit>
class Output {
 public:
  Output(Unit* destination, std::ptrdiff_t capacity)
      : destination_(destination), capacity_(destination != nullptr && capacity > 0 ? capacity : 0) {}

  void Put(unsigned unit) {
    if (count_ < capacity_) destination_[count_] = static_cast<Unit>(unit);
    ++count_;
  }
  void PutPair(unsigned code) {
    Put(code >> 8);
    Put(code & 0xFF);
  }
  std::ptrdiff_t Count() const { return count_; }

 private:
  Unit* destination_;
  std::ptrdiff_t capacity_;
  std::ptrdiff_t count_ = 0;
};

std::ptrdiff_t LengthOf(const char* text, std::ptrdiff_t length) {
  if (text == nullptr) return 0;
  return length >= 0 ? length : static_cast<std::ptrdiff_t>(std::strlen(text));
}

std::ptrdiff_t LengthOf(const char16_t* text, std::ptrdiff_t length) {
  if (text == nullptr) return 0;
  if (length >= 0) return length;
  std::ptrdiff_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool IsShiftJISLead(unsigned byte) { return byte >= 0x80 && !(byte >= 0xA0 && byte <= 0xDF); }

unsigned UnitOrReplacement(int unit) { return unit < 0 ? kReplacement : static_cast<unsigned>(unit); }

// ---- decoders -------------------------------------------------------------

void DecodeShiftJIS(const unsigned char* s, std::ptrdiff_t n, Output<char16_t>& out) {
  for (std::ptrdiff_t i = 0; i < n;) {
    unsigned code = s[i++];
    if (IsShiftJISLead(code)) {
      // A lead byte at the very end pairs with the terminating zero.
      const unsigned trail = i < n ? s[i++] : 0;
      code = ShiftJISToJIS(static_cast<std::uint16_t>(code << 8 | trail));
    }
    out.Put(UnitOrReplacement(JISToUnicode(static_cast<std::uint16_t>(code))));
  }
}

// ESC $ B or ESC $ @ enter two-byte mode, ESC ( J or ESC ( B leave it; 0 when
// the three bytes at `p` are no such sequence.
enum class Shift { kNone, kToTwoByte, kToOneByte };

Shift ShiftAt(const unsigned char* p, std::ptrdiff_t available) {
  if (available < 3 || p[0] != kEscape) return Shift::kNone;
  if (p[1] == '$' && (p[2] == 'B' || p[2] == '@')) return Shift::kToTwoByte;
  if (p[1] == '(' && (p[2] == 'J' || p[2] == 'B')) return Shift::kToOneByte;
  return Shift::kNone;
}

void DecodeISO2022JP(const unsigned char* s, std::ptrdiff_t n, Output<char16_t>& out) {
  bool twoByte = false;
  for (std::ptrdiff_t i = 0; i < n;) {
    const Shift shift = ShiftAt(s + i, n - i);
    if (shift != Shift::kNone) {
      twoByte = shift == Shift::kToTwoByte;
      i += 3;
      continue;
    }
    if (!twoByte) {
      out.Put(s[i++]);
      continue;
    }
    const unsigned high = s[i++];
    const unsigned low = i < n ? s[i++] : 0;
    out.Put(UnitOrReplacement(JISToUnicode(static_cast<std::uint16_t>(high << 8 | low))));
  }
}

void DecodeEUC(const unsigned char* s, std::ptrdiff_t n, Output<char16_t>& out) {
  for (std::ptrdiff_t i = 0; i < n;) {
    const unsigned byte = s[i++];
    if (byte < 0x80 || i == n) {
      out.Put(byte);
      continue;
    }
    const unsigned code = byte << 8 | s[i++];
    out.Put(UnitOrReplacement(JISToUnicode(EUCToJIS(static_cast<std::uint16_t>(code)))));
  }
}

void DecodeUTF16(const unsigned char* s, std::ptrdiff_t n, Output<char16_t>& out) {
  for (std::ptrdiff_t i = 0; i + 1 < n; i += 2) out.Put(s[i] | s[i + 1] << 8);
}

// ---- encoders -------------------------------------------------------------

void EncodeShiftJIS(const char16_t* s, std::ptrdiff_t n, Output<char>& out) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const int jis = UnicodeToJIS(s[i]);
    if (jis < 0) {
      out.Put(kReplacement);
      continue;
    }
    const unsigned code = JISToShiftJIS(static_cast<std::uint16_t>(jis));
    if (code >= 0x100) {
      out.PutPair(code);
    } else {
      out.Put(code);
    }
  }
}

void EncodeEUC(const char16_t* s, std::ptrdiff_t n, Output<char>& out) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const int jis = UnicodeToJIS(s[i]);
    if (jis < 0) {
      out.Put(kReplacement);
      continue;
    }
    const unsigned code = JISToEUC(static_cast<std::uint16_t>(jis));
    if (code >= 0x100) {
      out.PutPair(code);
    } else {
      out.Put(code);
    }
  }
}

void PutEscape(Output<char>& out, char intermediate, char final) {
  out.Put(kEscape);
  out.Put(static_cast<unsigned char>(intermediate));
  out.Put(static_cast<unsigned char>(final));
}

void EncodeISO2022JP(const char16_t* s, std::ptrdiff_t n, Output<char>& out) {
  bool twoByte = false;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const int jis = UnicodeToJIS(s[i]);
    if (jis >= 0x100) {
      if (!twoByte) PutEscape(out, '$', 'B');
      twoByte = true;
      out.PutPair(static_cast<unsigned>(jis));
      continue;
    }
    if (twoByte) PutEscape(out, '(', 'B');
    twoByte = false;
    out.Put(UnitOrReplacement(jis));
  }
  if (twoByte) PutEscape(out, '(', 'B');
}

void EncodeUTF16(const char16_t* s, std::ptrdiff_t n, Output<char>& out) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    out.Put(s[i] & 0xFF);
    out.Put(s[i] >> 8);
  }
}

unsigned FoldASCII(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (FoldASCII(static_cast<unsigned char>(*a)) != FoldASCII(static_cast<unsigned char>(*b))) return false;
    if (*a == 0) return true;
  }
}

}  // namespace

const char* const EncodingNameTable[encCount + 1] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp",
                                                     "utf-16", nullptr};

const char kInvalidEncodingMessage[] = "不正な文字エンコーディングが指定されました。";

std::ptrdiff_t ShiftJISToUnicode(const char* source, std::ptrdiff_t sourceLength, char16_t* destination,
                                 std::ptrdiff_t capacity) {
  Output<char16_t> out(destination, capacity);
  DecodeShiftJIS(reinterpret_cast<const unsigned char*>(source), LengthOf(source, sourceLength), out);
  return out.Count();
}

std::ptrdiff_t UnicodeToShiftJIS(const char16_t* source, std::ptrdiff_t sourceLength, char* destination,
                                 std::ptrdiff_t capacity) {
  Output<char> out(destination, capacity);
  EncodeShiftJIS(source, LengthOf(source, sourceLength), out);
  return out.Count();
}

std::ptrdiff_t UnicodeToEUC(const char16_t* source, std::ptrdiff_t sourceLength, char* destination,
                            std::ptrdiff_t capacity) {
  Output<char> out(destination, capacity);
  EncodeEUC(source, LengthOf(source, sourceLength), out);
  return out.Count();
}

std::ptrdiff_t DecodeBytes(int index, const char* source, std::ptrdiff_t sourceLength, char16_t* destination,
                           std::ptrdiff_t capacity) {
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  const std::ptrdiff_t n = LengthOf(source, sourceLength);
  Output<char16_t> out(destination, capacity);
  switch (index) {
    case encShiftJIS: DecodeShiftJIS(s, n, out); break;
    case encUTF8: return -1;  // wired to the core UTF-8 conversion
    case encISO2022JP: DecodeISO2022JP(s, n, out); break;
    case encEUCJP: DecodeEUC(s, n, out); break;
    case encUTF16: DecodeUTF16(s, n, out); break;
    default: return -1;
  }
  return out.Count();
}

std::ptrdiff_t EncodeUnits(int index, const char16_t* source, std::ptrdiff_t sourceLength, char* destination,
                           std::ptrdiff_t capacity) {
  const std::ptrdiff_t n = LengthOf(source, sourceLength);
  Output<char> out(destination, capacity);
  switch (index) {
    case encShiftJIS: EncodeShiftJIS(source, n, out); break;
    case encUTF8: return -1;  // wired to the core UTF-8 conversion
    case encISO2022JP: EncodeISO2022JP(source, n, out); break;
    case encEUCJP: EncodeEUC(source, n, out); break;
    case encUTF16: EncodeUTF16(source, n, out); break;
    default: return -1;
  }
  return out.Count();
}

int GetEncodingIndex(const char* name) {
  if (name == nullptr) return encShiftJIS;
  for (int i = 0; EncodingNameTable[i] != nullptr; ++i) {
    if (EqualNoCase(name, EncodingNameTable[i])) return i;
  }
  return encShiftJIS;
}

const char* GetEncodingName(int index) {
  if (index < encShiftJIS || index > encEUCJP) return nullptr;
  return EncodingNameTable[index];
}

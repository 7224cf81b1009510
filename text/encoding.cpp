#include "text/encoding.h"

#include <climits>
#include <cstring>

#include "core/utf8.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr char16_t kReplacement = u'?';

// Output sinks. The conversions are written once against this interface
// and run with a Counter (the counting pass) or an Output (the converting
// pass).

// Counts units and stores nothing.
template <typename Unit>
class Counter {
 public:
  void Put(unsigned) { ++count_; }
  void PutPair(unsigned) { count_ += 2; }
  void PutCode(unsigned code) { count_ += 1 + (code > 0xFF); }
  template <typename Source>
  void PutRun(const Source*, int n) { count_ += n; }
  template <typename Write>
  void PutFrom(Write write) { count_ += write(nullptr, 0); }
  std::ptrdiff_t Count() const { return count_; }

 private:
  std::ptrdiff_t count_ = 0;
};

// Counts all units and stores those that fit.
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
  // One byte for a code below 0x100, else two (high first); written without
  // a branch on the width while there is room for two.
  void PutCode(unsigned code) {
    if (capacity_ - count_ < 2) {
      if (code > 0xFF) Put(code >> 8);
      Put(code & 0xFF);
      return;
    }
    const bool two = code > 0xFF;
    destination_[count_] = static_cast<Unit>(two ? code >> 8 : code);
    destination_[count_ + 1] = static_cast<Unit>(code & 0xFF);
    count_ += 1 + two;
  }
  // `n` units that need no conversion but their width.
  template <typename Source>
  void PutRun(const Source* units, int n) {
    if (capacity_ - count_ >= n) {
      Unit* out = destination_ + count_;
      for (int i = 0; i < n; ++i) out[i] = static_cast<Unit>(units[i]);
      count_ += n;
      return;
    }
    for (int i = 0; i < n; ++i) Put(units[i]);
  }
  // Lets `write` (room, room capacity) -> units produced fill the room left.
  template <typename Write>
  void PutFrom(Write write) {
    Unit* room = count_ < capacity_ ? destination_ + count_ : nullptr;
    const std::ptrdiff_t left = count_ < capacity_ ? capacity_ - count_ : 0;
    count_ += write(room, static_cast<int>(left < INT_MAX ? left : INT_MAX));
  }
  std::ptrdiff_t Count() const { return count_; }

 private:
  Unit* destination_;
  std::ptrdiff_t capacity_;
  std::ptrdiff_t count_ = 0;
};

// ASCII runs are the bulk of most documents (markup, Latin text); they are
// checked and moved eight bytes or four units at a time.
constexpr int kByteRun = 8;
constexpr int kUnitRun = 4;
constexpr std::uint64_t kHighBitOfEachByte = 0x8080808080808080u;
constexpr std::uint64_t kNonASCIIBitsOfEachUnit = 0xFF80FF80FF80FF80u;

bool IsASCIIRun(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & kHighBitOfEachByte) == 0;
}

bool IsASCIIRun(const char16_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & kNonASCIIBitsOfEachUnit) == 0;
}

// The per-character paths of Shift_JIS and EUC-JP compose the code
// arithmetic with the page tables; these flat tables, indexed by the whole
// 16-bit code or unit, hold the composed result (already "?" where there is
// no mapping), so that each character costs one load and no data-dependent
// branch. They are derived from the page tables on first use.
struct FlatTable {
  template <typename Compose>
  explicit FlatTable(Compose compose) {
    for (unsigned key = 0; key <= 0xFFFF; ++key) value[key] = static_cast<std::uint16_t>(compose(key));
  }
  std::uint16_t value[0x10000];
};

unsigned UnitOrReplacement(int unit);

// Shift_JIS code (a single byte, or lead << 8 | trail) -> UTF-16 unit.
const std::uint16_t* ShiftJISDecodeTable() {
  static const FlatTable table([](unsigned code) {
    return UnitOrReplacement(JISToUnicode(ShiftJISToJIS(static_cast<std::uint16_t>(code))));
  });
  return table.value;
}

// EUC-JP pair (lead << 8 | trail, lead >= 0x80) -> UTF-16 unit.
const std::uint16_t* EUCDecodeTable() {
  static const FlatTable table([](unsigned code) {
    return UnitOrReplacement(JISToUnicode(EUCToJIS(static_cast<std::uint16_t>(code))));
  });
  return table.value;
}

// UTF-16 unit -> Shift_JIS code ("?" when unmapped; two bytes when >= 0x100).
const std::uint16_t* ShiftJISEncodeTable() {
  static const FlatTable table([](unsigned unit) -> unsigned {
    const int jis = UnicodeToJIS(static_cast<char16_t>(unit));
    return jis < 0 ? u'?' : JISToShiftJIS(static_cast<std::uint16_t>(jis));
  });
  return table.value;
}

// UTF-16 unit -> EUC-JP code ("?" when unmapped; two bytes when >= 0x100).
const std::uint16_t* EUCEncodeTable() {
  static const FlatTable table([](unsigned unit) -> unsigned {
    const int jis = UnicodeToJIS(static_cast<char16_t>(unit));
    return jis < 0 ? u'?' : JISToEUC(static_cast<std::uint16_t>(jis));
  });
  return table.value;
}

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

unsigned UnitOrReplacement(int unit) { return unit < 0 ? kReplacement : static_cast<unsigned>(unit); }

// ---- decoders -------------------------------------------------------------

// Lead bytes of Shift_JIS text: 0x80-0x9F and 0xE0-0xFF.
constexpr bool IsShiftJISLeadByte(unsigned byte) { return byte >= 0x80 && !(byte >= 0xA0 && byte <= 0xDF); }

struct LeadByteTable {
  constexpr LeadByteTable() : lead() {
    for (unsigned byte = 0; byte < 256; ++byte) lead[byte] = IsShiftJISLeadByte(byte);
  }
  bool lead[256];
};
constexpr LeadByteTable kLeadBytes;

template <typename Sink>
void DecodeShiftJIS(const unsigned char* s, std::ptrdiff_t n, Sink& out) {
  const std::uint16_t* table = ShiftJISDecodeTable();
  for (std::ptrdiff_t i = 0; i < n;) {
    if (n - i >= kByteRun && IsASCIIRun(s + i)) {
      out.PutRun(s + i, kByteRun);
      i += kByteRun;
      continue;
    }
    unsigned code = s[i++];
    if (kLeadBytes.lead[code]) {
      // A lead byte at the very end pairs with the terminating zero.
      code = code << 8 | (i < n ? s[i++] : 0);
    }
    out.Put(table[code]);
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

template <typename Sink>
void DecodeISO2022JP(const unsigned char* s, std::ptrdiff_t n, Sink& out) {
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

template <typename Sink>
void DecodeEUC(const unsigned char* s, std::ptrdiff_t n, Sink& out) {
  const std::uint16_t* table = EUCDecodeTable();
  for (std::ptrdiff_t i = 0; i < n;) {
    if (n - i >= kByteRun && IsASCIIRun(s + i)) {
      out.PutRun(s + i, kByteRun);
      i += kByteRun;
      continue;
    }
    const unsigned byte = s[i++];
    if (byte < 0x80 || i == n) {
      out.Put(byte);  // a last byte stands for itself, high or not
      continue;
    }
    out.Put(table[byte << 8 | s[i++]]);
  }
}

template <typename Sink>
void DecodeUTF16(const unsigned char* s, std::ptrdiff_t n, Sink& out) {
  for (std::ptrdiff_t i = 0; i + 1 < n; i += 2) out.Put(s[i] | s[i + 1] << 8);
}

// ---- encoders -------------------------------------------------------------

// Shift_JIS and EUC-JP differ only in their code table.
template <typename Sink>
void EncodeDoubleByte(const std::uint16_t* table, const char16_t* s, std::ptrdiff_t n, Sink& out) {
  for (std::ptrdiff_t i = 0; i < n;) {
    if (n - i >= kUnitRun && IsASCIIRun(s + i)) {
      out.PutRun(s + i, kUnitRun);
      i += kUnitRun;
      continue;
    }
    out.PutCode(table[s[i++]]);
  }
}

template <typename Sink>
void EncodeShiftJIS(const char16_t* s, std::ptrdiff_t n, Sink& out) {
  EncodeDoubleByte(ShiftJISEncodeTable(), s, n, out);
}

template <typename Sink>
void EncodeEUC(const char16_t* s, std::ptrdiff_t n, Sink& out) {
  EncodeDoubleByte(EUCEncodeTable(), s, n, out);
}

template <typename Sink>
void PutEscape(Sink& out, char intermediate, char final) {
  out.Put(kEscape);
  out.Put(static_cast<unsigned char>(intermediate));
  out.Put(static_cast<unsigned char>(final));
}

template <typename Sink>
void EncodeISO2022JP(const char16_t* s, std::ptrdiff_t n, Sink& out) {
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

template <typename Sink>
void EncodeUTF16(const char16_t* s, std::ptrdiff_t n, Sink& out) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    out.Put(s[i] & 0xFF);
    out.Put(s[i] >> 8);
  }
}

// The UTF-8 conversions of core/utf8.h count in int: a longer text is
// handed over in pieces that end on a sequence boundary, each small enough
// that its count (at most three bytes per unit) fits.
constexpr std::ptrdiff_t kUTF8Piece = std::ptrdiff_t(1) << 28;

// Bytes of the UTF-8 sequence a byte opens, by the rule of UTF8ToUnicode:
// 1 + the run of set bits from bit 5 downwards following bytes, at most five.
std::ptrdiff_t UTF8SequenceLength(unsigned lead) {
  if (lead < 0x80) return 1;
  std::ptrdiff_t followers = 1;
  for (unsigned bit = 0x20; followers < 5 && (lead & bit) != 0; bit >>= 1) ++followers;
  return 1 + followers;
}

std::ptrdiff_t UTF8PieceEnd(const unsigned char* s, std::ptrdiff_t start, std::ptrdiff_t n) {
  if (n - start <= kUTF8Piece) return n;
  std::ptrdiff_t i = start;
  while (i - start < kUTF8Piece) i += UTF8SequenceLength(s[i]);
  return i < n ? i : n;
}

template <typename Sink>
void DecodeUTF8(const char* s, std::ptrdiff_t n, Sink& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  for (std::ptrdiff_t start = 0; start < n;) {
    const std::ptrdiff_t end = UTF8PieceEnd(bytes, start, n);
    out.PutFrom([&](char16_t* room, int roomCapacity) {
      return UTF8ToUnicode(s + start, static_cast<int>(end - start), room, roomCapacity);
    });
    start = end;
  }
}

template <typename Sink>
void EncodeUTF8(const char16_t* s, std::ptrdiff_t n, Sink& out) {
  for (std::ptrdiff_t start = 0; start < n; start += kUTF8Piece) {
    const std::ptrdiff_t count = n - start > kUTF8Piece ? kUTF8Piece : n - start;
    out.PutFrom([&](char* room, int roomCapacity) {
      return UnicodeToUTF8(s + start, static_cast<int>(count), room, roomCapacity);
    });
  }
}

// Converts into a string: counts, sizes the buffer once, converts.
template <typename String, typename Convert>
OSLResult ConvertInto(String& destination, Convert convert) {
  const std::ptrdiff_t count = convert(nullptr, 0);
  if (count < 0 || count >= static_cast<std::ptrdiff_t>(UINT32_MAX)) return oslErrorGeneral;
  const auto length = static_cast<std::uint32_t>(count);
  destination.Reserve(length);
  if (destination.GetBuffer() == nullptr || destination.GetCapacity() < length) return oslErrorGeneral;
  convert(destination.GetBuffer(), count);
  destination.SetLength(length);
  return oslErrorSuccess;
}

}  // namespace

const char* const EncodingNameTable[encCount + 1] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp",
                                                     "utf-16", nullptr};

const char kInvalidEncodingMessage[] = "不正な文字エンコーディングが指定されました。";

std::ptrdiff_t ShiftJISToUnicode(const char* source, std::ptrdiff_t sourceLength, char16_t* destination,
                                 std::ptrdiff_t capacity) {
  return DecodeBytes(encShiftJIS, source, sourceLength, destination, capacity);
}

std::ptrdiff_t UnicodeToShiftJIS(const char16_t* source, std::ptrdiff_t sourceLength, char* destination,
                                 std::ptrdiff_t capacity) {
  return EncodeUnits(encShiftJIS, source, sourceLength, destination, capacity);
}

std::ptrdiff_t UnicodeToEUC(const char16_t* source, std::ptrdiff_t sourceLength, char* destination,
                            std::ptrdiff_t capacity) {
  return EncodeUnits(encEUCJP, source, sourceLength, destination, capacity);
}

namespace {

template <typename Sink>
bool Decode(int index, const char* source, std::ptrdiff_t n, Sink& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  switch (index) {
    case encShiftJIS: DecodeShiftJIS(s, n, out); return true;
    case encUTF8: DecodeUTF8(source, n, out); return true;
    case encISO2022JP: DecodeISO2022JP(s, n, out); return true;
    case encEUCJP: DecodeEUC(s, n, out); return true;
    case encUTF16: DecodeUTF16(s, n, out); return true;
    default: return false;
  }
}

template <typename Sink>
bool Encode(int index, const char16_t* source, std::ptrdiff_t n, Sink& out) {
  switch (index) {
    case encShiftJIS: EncodeShiftJIS(source, n, out); return true;
    case encUTF8: EncodeUTF8(source, n, out); return true;
    case encISO2022JP: EncodeISO2022JP(source, n, out); return true;
    case encEUCJP: EncodeEUC(source, n, out); return true;
    case encUTF16: EncodeUTF16(source, n, out); return true;
    default: return false;
  }
}

// Runs `convert` with a Counter when nothing can be stored, else with an
// Output; a length of -1 adds the terminator.
template <typename Unit, typename Convert>
std::ptrdiff_t Run(bool terminate, Unit* destination, std::ptrdiff_t capacity, Convert convert) {
  if (destination == nullptr || capacity <= 0) {
    Counter<Unit> counter;
    if (!convert(counter)) return -1;
    if (terminate) counter.Put(0);
    return counter.Count();
  }
  Output<Unit> out(destination, capacity);
  if (!convert(out)) return -1;
  if (terminate) out.Put(0);
  return out.Count();
}

}  // namespace

std::ptrdiff_t DecodeBytes(int index, const char* source, std::ptrdiff_t sourceLength, char16_t* destination,
                           std::ptrdiff_t capacity) {
  const std::ptrdiff_t n = LengthOf(source, sourceLength);
  const bool terminate = source != nullptr && sourceLength < 0;
  return Run(terminate, destination, capacity, [&](auto& out) { return Decode(index, source, n, out); });
}

std::ptrdiff_t EncodeUnits(int index, const char16_t* source, std::ptrdiff_t sourceLength, char* destination,
                           std::ptrdiff_t capacity) {
  const std::ptrdiff_t n = LengthOf(source, sourceLength);
  const bool terminate = source != nullptr && sourceLength < 0;
  return Run(terminate, destination, capacity, [&](auto& out) { return Encode(index, source, n, out); });
}

int GetEncodingIndex(const char* name) {
  if (name == nullptr) return encShiftJIS;
  for (int i = 0; EncodingNameTable[i] != nullptr; ++i) {
    if (CompareNoCase(name, EncodingNameTable[i]) == 0) return i;
  }
  return encShiftJIS;
}

const char* GetEncodingName(int index) {
  if (index < encShiftJIS || index > encEUCJP) return nullptr;
  return EncodingNameTable[index];
}

OSLResult DecodeText(EWideString& destination, const EString& source, int index) {
  if (index < 0 || index >= encCount) return oslMessageResult(kInvalidEncodingMessage);
  return ConvertInto(destination, [&](char16_t* units, std::ptrdiff_t capacity) {
    return DecodeBytes(index, source.GetText(), source.GetLength(), units, capacity);
  });
}

OSLResult EncodeText(EString& destination, const EWideString& source, int index) {
  if (index < 0 || index >= encCount) return oslMessageResult(kInvalidEncodingMessage);
  destination.SetLength(0);
  return ConvertInto(destination, [&](char* bytes, std::ptrdiff_t capacity) {
    return EncodeUnits(index, source.GetText(), source.GetLength(), bytes, capacity);
  });
}

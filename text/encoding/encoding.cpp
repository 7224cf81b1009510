#include "text/encoding/encoding.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "core/little_endian.h"
#include "core/utf8.h"
#include "text/encoding/encoding_blocks.h"
#include "text/encoding/encoding_double_byte.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr char16_t kReplacement = u'?';

// Output sinks. The conversions other than Shift_JIS and EUC-JP (which
// have their own block-wise loops, encoding_double_byte.h) are written
// once against this interface and run with a Counter (the counting pass) or
// an Output (the converting pass).

// Counts units and stores nothing.
template <typename Unit>
class Counter {
 public:
  void Put(unsigned) { ++count_; }
  void PutPair(unsigned) { count_ += 2; }
  template <typename Write>
  void PutFrom(Write write) { count_ += write(nullptr, 0); }
  // Counts a block of kUnitBlock ASCII bytes as units.
  bool PutASCIIBytes(const unsigned char* s) {
    if (!encoding_detail::block_ops::IsASCIIBytes(s)) return false;
    count_ += encoding_detail::kUnitBlock;
    return true;
  }
  // Counts a block of kUnitBlock units as bytes when all are ASCII.
  bool PutASCIIBlock(const char16_t* s) {
    if (!encoding_detail::block_ops::IsASCIIBlock(s)) return false;
    count_ += encoding_detail::kUnitBlock;
    return true;
  }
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
  // Lets `write` (room, room capacity) -> units produced fill the room left.
  template <typename Write>
  void PutFrom(Write write) {
    Unit* room = count_ < capacity_ ? destination_ + count_ : nullptr;
    const std::ptrdiff_t left = count_ < capacity_ ? capacity_ - count_ : 0;
    count_ += write(room, static_cast<int>(left < INT_MAX ? left : INT_MAX));
  }
  // Stores a block of kUnitBlock bytes as units when all are ASCII and the
  // room holds them; false (nothing done) otherwise.
  bool PutASCIIBytes(const unsigned char* s)
    requires(sizeof(Unit) == 2)
  {
    if (capacity_ - count_ < encoding_detail::kUnitBlock) return false;
    if (!encoding_detail::block_ops::WidenASCIIBytes(s, destination_ + count_)) return false;
    count_ += encoding_detail::kUnitBlock;
    return true;
  }
  // Stores a block of kUnitBlock units as bytes when all are ASCII and the
  // room holds them; false (nothing done) otherwise.
  bool PutASCIIBlock(const char16_t* s)
    requires(sizeof(Unit) == 1)
  {
    if (capacity_ - count_ < encoding_detail::kUnitBlock) return false;
    if (!encoding_detail::block_ops::NarrowASCIIBlock(s, reinterpret_cast<unsigned char*>(destination_ + count_)))
      return false;
    count_ += encoding_detail::kUnitBlock;
    return true;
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

unsigned UnitOrReplacement(int unit) { return unit < 0 ? kReplacement : static_cast<unsigned>(unit); }

// ---- decoders -------------------------------------------------------------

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
void DecodeUTF16(const unsigned char* s, std::ptrdiff_t n, Sink& out) {
  for (std::ptrdiff_t i = 0; i + 1 < n; i += 2) out.Put(le::Load16(s + i));
}

// ---- encoders -------------------------------------------------------------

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

// Blocks of ASCII bytes go straight to units. Other bytes go through
// UTF8ToUnicode a block at a time, each piece ending where a sequence does
// (walked by the decoder's own rule), and all the rest when the room runs
// short.
template <typename Sink>
void DecodeUTF8(const char* s, std::ptrdiff_t n, Sink& out) {
  constexpr std::ptrdiff_t block = encoding_detail::kUnitBlock;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  std::ptrdiff_t i = 0;
  while (n - i >= block) {
    if (out.PutASCIIBytes(bytes + i)) {
      i += block;
      continue;
    }
    if (encoding_detail::block_ops::IsASCIIBytes(bytes + i)) break;  // ASCII that does not fit
    std::ptrdiff_t end = i;
    while (end - i < block) end += UTF8SequenceLength(bytes[end]);
    if (end > n) end = n;
    out.PutFrom([&](char16_t* room, int roomCapacity) {
      return UTF8ToUnicode(s + i, static_cast<int>(end - i), room, roomCapacity);
    });
    i = end;
  }
  s += i;
  bytes += i;
  n -= i;
  for (std::ptrdiff_t start = 0; start < n;) {
    const std::ptrdiff_t end = UTF8PieceEnd(bytes, start, n);
    out.PutFrom([&](char16_t* room, int roomCapacity) {
      return UTF8ToUnicode(s + start, static_cast<int>(end - start), room, roomCapacity);
    });
    start = end;
  }
}

// Blocks of ASCII go straight to bytes; the rest goes through
// UnicodeToUTF8 a block at a time, and all of it when the room runs short.
template <typename Sink>
void EncodeUTF8(const char16_t* s, std::ptrdiff_t n, Sink& out) {
  constexpr std::ptrdiff_t block = encoding_detail::kUnitBlock;
  std::ptrdiff_t i = 0;
  while (n - i >= block) {
    if (out.PutASCIIBlock(s + i)) {
      i += block;
      continue;
    }
    if (!encoding_detail::block_ops::IsASCIIBlock(s + i)) {
      out.PutFrom([&](char* room, int roomCapacity) {
        return UnicodeToUTF8(s + i, static_cast<int>(block), room, roomCapacity);
      });
      i += block;
      continue;
    }
    break;  // ASCII that does not fit: the rest is only counted
  }
  s += i;
  n -= i;
  for (std::ptrdiff_t start = 0; start < n; start += kUTF8Piece) {
    const std::ptrdiff_t count = n - start > kUTF8Piece ? kUTF8Piece : n - start;
    out.PutFrom([&](char* room, int roomCapacity) {
      return UnicodeToUTF8(s + start, static_cast<int>(count), room, roomCapacity);
    });
  }
}

// A string's length is 32-bit (and one more unit holds the terminator).
// Compared as unsigned: where std::ptrdiff_t is 32-bit, UINT32_MAX converted
// to it is -1, and every count would be refused.
constexpr bool FitsInString(std::ptrdiff_t count) {
  return count >= 0 && static_cast<std::uintmax_t>(count) < UINT32_MAX;
}
static_assert(FitsInString(0) && FitsInString(std::ptrdiff_t{1} << 30) && !FitsInString(-1));

// Converts into a string: counts, sizes the buffer once, converts.
template <typename String, typename Convert>
Status ConvertInto(String& destination, Convert convert) {
  const std::ptrdiff_t count = convert(nullptr, 0);
  if (!FitsInString(count)) return Status(StatusCode::LimitExceeded);
  const auto length = static_cast<std::uint32_t>(count);
  destination.Reserve(length);
  if (destination.GetBuffer() == nullptr || destination.GetCapacity() < length)
    return Status(StatusCode::OutOfMemory);
  convert(destination.GetBuffer(), count);
  destination.SetLength(length);
  return Status::Ok();
}

// Shift_JIS and EUC-JP text is converted once, into room for the worst case
// of its units (far cheaper to find than the exact count); room left over
// beyond an eighth of the text is given back.
constexpr std::ptrdiff_t kSpareRoomDivisor = 8;

Status EncodeDoubleByteText(EString& destination, const EWideString& source, int index) {
  const char16_t* units = source.GetText();
  const std::ptrdiff_t n = source.GetLength();
  const std::ptrdiff_t bound = encoding_detail::EncodedSizeBound(units, n);
  if (!FitsInString(bound)) {
    return ConvertInto(destination, [&](char* bytes, std::ptrdiff_t capacity) {
      return EncodeUnits(index, units, n, bytes, capacity);
    });
  }
  destination.Reserve(static_cast<std::uint32_t>(bound));
  char* bytes = destination.GetBuffer();
  if (bytes == nullptr || destination.GetCapacity() < static_cast<std::uint32_t>(bound))
    return Status(StatusCode::OutOfMemory);
  const std::ptrdiff_t count = EncodeUnits(index, units, n, bytes, bound);
  destination.SetLength(static_cast<std::uint32_t>(count));
  if (bound - count > count / kSpareRoomDivisor) {
    destination.Reserve(static_cast<std::uint32_t>(count));
    if (destination.GetBuffer() == nullptr) return Status(StatusCode::OutOfMemory);
  }
  return Status::Ok();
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
    case encUTF8: DecodeUTF8(source, n, out); return true;
    case encISO2022JP: DecodeISO2022JP(s, n, out); return true;
    case encUTF16: DecodeUTF16(s, n, out); return true;
    default: return false;
  }
}

template <typename Sink>
bool Encode(int index, const char16_t* source, std::ptrdiff_t n, Sink& out) {
  switch (index) {
    case encUTF8: EncodeUTF8(source, n, out); return true;
    case encISO2022JP: EncodeISO2022JP(source, n, out); return true;
    case encUTF16: EncodeUTF16(source, n, out); return true;
    default: return false;
  }
}

// Runs `convert` with a Counter when nothing can be stored, else with an
// Output; a length of -1 adds the terminator. Shift_JIS and EUC-JP are not
// among the sink conversions.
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

// Adds the terminator after `count` units when the source was zero-terminated.
template <typename Unit>
std::ptrdiff_t Terminated(bool terminate, Unit* destination, std::ptrdiff_t capacity, std::ptrdiff_t count) {
  if (!terminate) return count;
  if (destination != nullptr && count < capacity) destination[count] = 0;
  return count + 1;
}

}  // namespace

std::ptrdiff_t DecodeBytes(int index, const char* source, std::ptrdiff_t sourceLength, char16_t* destination,
                           std::ptrdiff_t capacity) {
  const std::ptrdiff_t n = LengthOf(source, sourceLength);
  const bool terminate = source != nullptr && sourceLength < 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  if (index == encShiftJIS) {
    return Terminated(terminate, destination, capacity, encoding_detail::DecodeShiftJIS(bytes, n, destination, capacity));
  }
  if (index == encEUCJP) {
    return Terminated(terminate, destination, capacity, encoding_detail::DecodeEUC(bytes, n, destination, capacity));
  }
  return Run(terminate, destination, capacity, [&](auto& out) { return Decode(index, source, n, out); });
}

std::ptrdiff_t EncodeUnits(int index, const char16_t* source, std::ptrdiff_t sourceLength, char* destination,
                           std::ptrdiff_t capacity) {
  const std::ptrdiff_t n = LengthOf(source, sourceLength);
  const bool terminate = source != nullptr && sourceLength < 0;
  auto* bytes = reinterpret_cast<unsigned char*>(destination);
  if (index == encShiftJIS) {
    return Terminated(terminate, destination, capacity, encoding_detail::EncodeShiftJIS(source, n, bytes, capacity));
  }
  if (index == encEUCJP) {
    return Terminated(terminate, destination, capacity, encoding_detail::EncodeEUC(source, n, bytes, capacity));
  }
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

OSLResult EncodingResult(const Status& status) {
  if (status.IsOk()) return oslErrorSuccess;
  if (status == StatusCode::InvalidArgument) return oslMessageResult(kInvalidEncodingMessage);
  return oslErrorGeneral;
}

OSLResult DecodeText(EWideString& destination, const EString& source, int index) {
  if (index < 0 || index >= encCount) return EncodingResult(InvalidEncodingStatus());
  return EncodingResult(ConvertInto(destination, [&](char16_t* units, std::ptrdiff_t capacity) {
    return DecodeBytes(index, source.GetText(), source.GetLength(), units, capacity);
  }));
}

OSLResult EncodeText(EString& destination, const EWideString& source, int index) {
  if (index < 0 || index >= encCount) return EncodingResult(InvalidEncodingStatus());
  destination.SetLength(0);
  if (index == encShiftJIS || index == encEUCJP)
    return EncodingResult(EncodeDoubleByteText(destination, source, index));
  return EncodingResult(ConvertInto(destination, [&](char* bytes, std::ptrdiff_t capacity) {
    return EncodeUnits(index, source.GetText(), source.GetLength(), bytes, capacity);
  }));
}

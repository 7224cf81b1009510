#include "core/utf8.h"

namespace {

constexpr unsigned char SingleByteLimit = 0x80;
constexpr unsigned char FollowerCountBit = 0x20;  // bit 5 of a lead byte
constexpr int MaxFollowers = 5;
constexpr unsigned FollowerBits = 6;
constexpr unsigned FollowerMask = 0x3F;

template <class Unit>
struct Output {
  Unit* Destination;
  int Capacity;
  int Count = 0;
  void Put(Unit unit) {
    if (Destination && Count < Capacity) Destination[Count] = unit;
    ++Count;
  }
};

template <class Unit>
std::size_t LengthOf(const Unit* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

int UnicodeToUTF8(const char16_t* source, int sourceLength, char* destination, int capacity) {
  if (!source) return 0;
  const bool terminated = sourceLength < 0;
  const std::size_t units = terminated ? LengthOf(source) : static_cast<std::size_t>(sourceLength);
  Output<char> out{destination, capacity};
  for (std::size_t i = 0; i < units; ++i) {
    const unsigned u = source[i];
    if (u < 0x80) {
      out.Put(static_cast<char>(u));
    } else if (u < 0x800) {
      out.Put(static_cast<char>(0xC0 | (u >> 6)));
      out.Put(static_cast<char>(0x80 | (u & FollowerMask)));
    } else {
      out.Put(static_cast<char>(0xE0 | (u >> 12)));
      out.Put(static_cast<char>(0x80 | ((u >> 6) & FollowerMask)));
      out.Put(static_cast<char>(0x80 | (u & FollowerMask)));
    }
  }
  if (terminated) out.Put(0);
  return out.Count;
}

int UTF8ToUnicode(const char* source, int sourceLength, char16_t* destination, int capacity) {
  if (!source) return 0;
  const bool terminated = sourceLength < 0;
  // The terminator is never taken as a following byte.
  const std::size_t bytes = terminated ? LengthOf(source) : static_cast<std::size_t>(sourceLength);
  const auto* in = reinterpret_cast<const unsigned char*>(source);
  Output<char16_t> out{destination, capacity};
  for (std::size_t i = 0; i < bytes;) {
    const unsigned lead = in[i++];
    if (lead < SingleByteLimit) {
      out.Put(static_cast<char16_t>(lead));
      continue;
    }
    int run = 0;
    unsigned bit = FollowerCountBit;
    while (run < MaxFollowers - 1 && (lead & bit)) {
      ++run;
      bit >>= 1;
    }
    std::uint32_t value = lead & (bit - 1);
    for (int f = 0; f <= run && i < bytes; ++f) value = (value << FollowerBits) | (in[i++] & FollowerMask);
    out.Put(static_cast<char16_t>(value));
  }
  if (terminated) out.Put(0);
  return out.Count;
}

EString UnicodeToUTF8(const char16_t* text) { return UnicodeToUTF8(EWideString(text)); }

EString UnicodeToUTF8(const EWideString& text) {
  EString bytes;
  const int source = static_cast<int>(text.GetLength());
  const int n = UnicodeToUTF8(text.GetText(), source, nullptr, 0);
  bytes.Reserve(static_cast<std::uint32_t>(n));
  if (!bytes.GetBuffer()) return bytes;
  UnicodeToUTF8(text.GetText(), source, bytes.GetBuffer(), n);
  bytes.SetLength(static_cast<std::uint32_t>(n));
  return bytes;
}

EWideString UTF8ToUnicode(const char* text) { return UTF8ToUnicode(text, EString::TextLength(text)); }

EWideString UTF8ToUnicode(const char* text, std::uint32_t length) {
  EWideString units;
  if (length > 0x7FFFFFFF) return units;
  const int source = static_cast<int>(length);
  const int n = text ? UTF8ToUnicode(text, source, nullptr, 0) : 0;
  units.Reserve(static_cast<std::uint32_t>(n));
  if (!units.GetBuffer()) return units;
  if (n) UTF8ToUnicode(text, source, units.GetBuffer(), n);
  units.SetLength(static_cast<std::uint32_t>(n));
  return units;
}

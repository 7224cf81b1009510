/*
 * Converts between UTF-16 and UTF-8 on two levels. The int-count functions always return the full
 * output count and store only what fits, so a call with no destination measures and a second call
 * fills. The EString and EWideString wrappers make those two calls, reserving in between. A
 * negative source length means the source is zero-terminated, and then the terminator is counted
 * and written too. Runs of eight ASCII units or bytes are found with word loads and copied in one
 * step.
 */
#include "core/utf8.h"

#include <cstring>

namespace {

constexpr unsigned char SingleByteLimit = 0x80;
constexpr unsigned char FollowerCountBit = 0x20;  // bit 5 of a lead byte
constexpr int MaxFollowers = 5;
constexpr unsigned FollowerBits = 6;
constexpr unsigned FollowerMask = 0x3F;

// Markup and Latin text is mostly ASCII: runs of this many units or bytes
// are checked with two or one word loads and moved without a branch per
// unit.
constexpr int Run = 8;
constexpr std::uint64_t HighBitOfEachByte = 0x8080808080808080u;
constexpr std::uint64_t NonASCIIBitsOfEachUnit = 0xFF80FF80FF80FF80u;

// memcpy makes an unaligned word load.
bool IsASCIIRun(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & HighBitOfEachByte) == 0;
}

// The mask repeats every 16 bits, so each lane is one unit in either byte order.
bool IsASCIIRun(const char16_t* p) {
  std::uint64_t low, high;
  std::memcpy(&low, p, sizeof low);
  std::memcpy(&high, p + 4, sizeof high);
  return ((low | high) & NonASCIIBitsOfEachUnit) == 0;
}

// Counts every unit and stores those that fit the capacity.
template <class Unit>
struct Output {
  // With no destination or no positive capacity, nothing is stored and only the count grows.
  Output(Unit* destination, int capacity) : Destination(destination), Room(destination && capacity > 0 ? capacity : 0) {}

  void Put(Unit unit) {
    if (Count < Room) Destination[Count] = unit;
    ++Count;
  }
  // A run of ASCII units or bytes, each converted to one output unit.
  template <class Source>
  void PutRun(const Source* source) {
    // Once the count has passed the room, the difference is negative, so the per-unit path counts
    // the rest.
    if (Room - Count >= Run) {
      Unit* out = Destination + Count;
      for (int k = 0; k < Run; ++k) out[k] = static_cast<Unit>(source[k]);
      Count += Run;
      return;
    }
    for (int k = 0; k < Run; ++k) Put(static_cast<Unit>(source[k]));
  }

  Unit* Destination;
  int Room;
  int Count = 0;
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
  // A negative length means the source is zero-terminated.
  const bool terminated = sourceLength < 0;
  const std::size_t units = terminated ? LengthOf(source) : static_cast<std::size_t>(sourceLength);
  Output<char> out(destination, capacity);
  for (std::size_t i = 0; i < units;) {
    if (units - i >= Run && IsASCIIRun(source + i)) {
      out.PutRun(source + i);
      i += Run;
      continue;
    }
    const unsigned u = source[i++];
    if (u < 0x80) {
      out.Put(static_cast<char>(u));
    } else if (u < 0x800) {
      // Each UTF-16 unit is encoded on its own, in two bytes below 0x800 and three above.
      out.Put(static_cast<char>(0xC0 | (u >> 6)));
      out.Put(static_cast<char>(0x80 | (u & FollowerMask)));
    } else {
      out.Put(static_cast<char>(0xE0 | (u >> 12)));
      out.Put(static_cast<char>(0x80 | ((u >> 6) & FollowerMask)));
      out.Put(static_cast<char>(0x80 | (u & FollowerMask)));
    }
  }
  // The terminator is counted only when the source was zero-terminated.
  if (terminated) out.Put(0);
  // May exceed `capacity`; callers measure first.
  return out.Count;
}

int UTF8ToUnicode(const char* source, int sourceLength, char16_t* destination, int capacity) {
  if (!source) return 0;
  const bool terminated = sourceLength < 0;
  // The terminator is never taken as a following byte.
  const std::size_t bytes = terminated ? LengthOf(source) : static_cast<std::size_t>(sourceLength);
  const auto* in = reinterpret_cast<const unsigned char*>(source);
  Output<char16_t> out(destination, capacity);
  for (std::size_t i = 0; i < bytes;) {
    if (bytes - i >= Run && IsASCIIRun(in + i)) {
      out.PutRun(in + i);
      i += Run;
      continue;
    }
    const unsigned lead = in[i++];
    if (lead < SingleByteLimit) {
      out.Put(static_cast<char16_t>(lead));
      continue;
    }
    // Each set bit from bit 5 down adds one follower beyond the first. Example: 0xC3 has bit 5
    // clear, so one follower; 0xE2 has bit 5 set and bit 4 clear, so two.
    int run = 0;
    unsigned bit = FollowerCountBit;
    while (run < MaxFollowers - 1 && (lead & bit)) {
      ++run;
      bit >>= 1;
    }
    // The payload bits are those below the first clear bit found.
    std::uint32_t value = lead & (bit - 1);
    // Stops at the end of the input, so a cut sequence yields the bits read so far.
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
  // An explicit length means no terminator is counted; SetLength writes it afterwards.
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
  // Lengths beyond int range give an empty string with no buffer.
  if (length > 0x7FFFFFFF) return units;
  const int source = static_cast<int>(length);
  // A null text measures 0, which still reserves an empty one-unit buffer.
  const int n = text ? UTF8ToUnicode(text, source, nullptr, 0) : 0;
  units.Reserve(static_cast<std::uint32_t>(n));
  if (!units.GetBuffer()) return units;
  if (n) UTF8ToUnicode(text, source, units.GetBuffer(), n);
  units.SetLength(static_cast<std::uint32_t>(n));
  return units;
}

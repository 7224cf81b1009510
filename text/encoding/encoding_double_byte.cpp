#include "text/encoding/encoding_double_byte.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "text/encoding/encoding_blocks.h"
#include "text/encoding/jis_code.h"

namespace encoding_detail {
namespace {

constexpr char16_t kReplacement = u'?';
constexpr unsigned kKeys = 0x10000;

unsigned UnitOrReplacement(int unit) { return unit < 0 ? kReplacement : static_cast<unsigned>(unit); }

// Lead bytes of Shift_JIS text: 0x80-0x9F and 0xE0-0xFF.
constexpr bool IsShiftJISLeadByte(unsigned byte) { return byte >= 0x80 && !(byte >= 0xA0 && byte <= 0xDF); }
constexpr bool IsEUCLeadByte(unsigned byte) { return byte >= 0x80; }

// ---- tables ---------------------------------------------------------------
//
// Derived from the JIS page tables on first use; each composes the code
// arithmetic of an encoding with the page table ("?" where there is no
// mapping), so that a character costs one load and no data-dependent branch.

// Indexed by the two bytes at a character's start as one 16-bit load reads
// them (PairKey), so that finding the entry costs one load. A byte that
// begins no pair stands for itself, whatever follows.
inline unsigned PairKey(const unsigned char* p) {
  std::uint16_t key;
  std::memcpy(&key, p, sizeof key);
  return key;
}

struct DecodeTable {
  // `compose` (first byte, second byte) -> unit.
  template <typename Compose>
  explicit DecodeTable(Compose compose) {
    for (unsigned first = 0; first < 0x100; ++first) {
      for (unsigned second = 0; second < 0x100; ++second) {
        const unsigned char pair[2] = {static_cast<unsigned char>(first), static_cast<unsigned char>(second)};
        unit[PairKey(pair)] = static_cast<std::uint16_t>(compose(first, second));
      }
    }
  }
  std::uint16_t unit[kKeys];
};

const DecodeTable& ShiftJISDecodeTable() {
  static const DecodeTable table([](unsigned first, unsigned second) {
    const auto pair = static_cast<std::uint16_t>(first << 8 | second);
    return UnitOrReplacement(JISToUnicode(IsShiftJISLeadByte(first) ? ShiftJISToJIS(pair) : first));
  });
  return table;
}

const DecodeTable& EUCDecodeTable() {
  static const DecodeTable table([](unsigned first, unsigned second) {
    if (!IsEUCLeadByte(first)) return first;
    return UnitOrReplacement(JISToUnicode(EUCToJIS(static_cast<std::uint16_t>(first << 8 | second))));
  });
  return table;
}

// Indexed by the UTF-16 unit: its bytes in output order, the second zero for
// a one-byte character (no two-byte code ends in a zero byte). The counting
// pass reads the second byte only, and warms the cache for the converting
// pass.
struct EncodeTable {
  template <typename Compose>
  explicit EncodeTable(Compose compose) {
    for (unsigned unit = 0; unit < kKeys; ++unit) {
      const unsigned code = compose(unit);
      const bool two = code > 0xFF;
      bytes[unit][0] = static_cast<unsigned char>(two ? code >> 8 : code);
      bytes[unit][1] = static_cast<unsigned char>(two ? code & 0xFF : 0);
    }
  }
  unsigned Width(char16_t unit) const { return 1 + (bytes[unit][1] != 0); }

  unsigned char bytes[kKeys][2];
};

unsigned UnicodeToJISOrReplacement(unsigned unit, std::uint16_t (*fromJIS)(std::uint16_t)) {
  const int jis = UnicodeToJIS(static_cast<char16_t>(unit));
  return jis < 0 ? kReplacement : fromJIS(static_cast<std::uint16_t>(jis));
}

const EncodeTable& ShiftJISEncodeTable() {
  static const EncodeTable table([](unsigned unit) { return UnicodeToJISOrReplacement(unit, JISToShiftJIS); });
  return table;
}

const EncodeTable& EUCEncodeTable() {
  static const EncodeTable table([](unsigned unit) { return UnicodeToJISOrReplacement(unit, JISToEUC); });
  return table;
}

// ---- output ---------------------------------------------------------------

// Counts everything, stores what fits; hands out room for a block at a time
// while the worst case of the block fits.
template <typename Unit>
class Output {
 public:
  Output(Unit* out, std::ptrdiff_t capacity) : out_(out), capacity_(out != nullptr && capacity > 0 ? capacity : 0) {}

  Unit* Room(std::ptrdiff_t worstCase) { return capacity_ - count_ >= worstCase ? out_ + count_ : nullptr; }
  void Advance(std::ptrdiff_t n) { count_ += n; }
  void Put(unsigned unit) {
    if (count_ < capacity_) out_[count_] = static_cast<Unit>(unit);
    ++count_;
  }
  bool Full() const { return count_ >= capacity_; }
  std::ptrdiff_t Count() const { return count_; }

 private:
  Unit* out_;
  std::ptrdiff_t capacity_;
  std::ptrdiff_t count_ = 0;
};

// ---- decoding -------------------------------------------------------------

struct ShiftJIS {
  static const DecodeTable& Table() { return ShiftJISDecodeTable(); }
  static std::uint64_t Leads(const BlockClasses& classes) { return classes.lead; }

  // A lead byte at the very end pairs with the terminating zero.
  static void DecodeTail(const std::uint16_t* table, const unsigned char* s, const unsigned char* end,
                         Output<char16_t>& out) {
    while (s < end) {
      unsigned char pair[2] = {*s++, 0};
      if (IsShiftJISLeadByte(pair[0]) && s < end) pair[1] = *s++;
      out.Put(table[PairKey(pair)]);
    }
  }
};

struct EUC {
  static const DecodeTable& Table() { return EUCDecodeTable(); }
  static std::uint64_t Leads(const BlockClasses& classes) { return classes.high; }

  // A high byte at the very end stands for itself.
  static void DecodeTail(const std::uint16_t* table, const unsigned char* s, const unsigned char* end,
                         Output<char16_t>& out) {
    while (s < end) {
      const unsigned first = *s++;
      if (!IsEUCLeadByte(first) || s == end) {
        out.Put(first);
        continue;
      }
      out.Put(table[PairKey(s - 1)]);
      ++s;
    }
  }
};

// The characters that begin at the bytes `starts` of the block at `p`, with
// no loop that depends on the data: a unit is written for every byte and
// kept when the byte begins a character. The unit written for a trail is
// overwritten by the next character; after the block's last character that
// is the one beginning right after the block (a block that ends with a trail
// ends with a complete pair, and a block is never the last of the text).
// Reads one byte past the block; writes at most kBlockBytes units.
char16_t* PutCharacters(const std::uint16_t* table, const unsigned char* p, std::uint64_t starts, char16_t* out) {
  // Eight bytes at a time: the inner loop is unrolled, each shift constant.
  for (int at = 0; at < kBlockBytes; at += 8) {
    const unsigned bits = static_cast<unsigned>(starts >> at);
    for (int k = 0; k < 8; ++k) {
      *out = table[PairKey(p + at + k)];
      out += (bits >> k) & 1;
    }
  }
  return out;
}

void PutCharactersBounded(const std::uint16_t* table, const unsigned char* p, std::uint64_t starts,
                          Output<char16_t>& out) {
  for (; starts != 0 && !out.Full(); starts &= starts - 1) {
    const int at = std::countr_zero(starts);
    out.Put(table[PairKey(p + at)]);
  }
  out.Advance(CountBits(starts));
}

template <typename Codec>
std::ptrdiff_t Decode(const unsigned char* s, std::ptrdiff_t n, char16_t* destination, std::ptrdiff_t capacity) {
  const std::uint16_t* table = Codec::Table().unit;
  Output<char16_t> out(destination, capacity);
  std::uint64_t carry = 0;  // 1 when the block begins with the trail of a pair
  std::ptrdiff_t i = 0;
  // A block's last byte may take the first byte of the next one.
  for (; n - i > kBlockBytes; i += kBlockBytes) {
    const BlockClasses classes = block_ops::ClassifyBlock(s + i);
    const std::uint64_t pairs = PairStarts(Codec::Leads(classes) & ~carry);
    const std::uint64_t starts = ~(pairs << 1 | carry);
    const bool plain = (classes.high | carry) == 0;
    carry = pairs >> 63;
    if (char16_t* room = out.Room(kBlockBytes)) {
      if (plain) {
        block_ops::WidenBlock(s + i, room);
        out.Advance(kBlockBytes);
      } else {
        out.Advance(PutCharacters(table, s + i, starts, room) - room);
      }
    } else {
      PutCharactersBounded(table, s + i, starts, out);
    }
  }
  Codec::DecodeTail(table, s + i + carry, s + n, out);
  return out.Count();
}

// ---- encoding -------------------------------------------------------------

// The counting pass: one byte per unit plus one for each two-byte character.
std::ptrdiff_t CountEncoded(const EncodeTable& table, const char16_t* s, std::ptrdiff_t n) {
  std::ptrdiff_t count = n;
  std::ptrdiff_t i = 0;
  // Four sums, so that the additions do not wait for each other.
  constexpr int kSums = 4;
  std::ptrdiff_t twoByte[kSums] = {};
  for (; n - i >= kUnitBlock; i += kUnitBlock) {
    if (block_ops::IsASCIIBlock(s + i)) continue;
    for (int k = 0; k < kUnitBlock; k += kSums) {
      for (int j = 0; j < kSums; ++j) twoByte[j] += table.Width(s[i + k + j]) - 1;
    }
  }
  for (; i < n; ++i) count += table.Width(s[i]) - 1;
  return count + twoByte[0] + twoByte[1] + twoByte[2] + twoByte[3];
}

// Writes both bytes of every character and moves on by its width; needs
// room for two bytes per unit.
unsigned char* PutBlock(const EncodeTable& table, const char16_t* s, unsigned char* out) {
  for (int k = 0; k < kUnitBlock; ++k) {
    const unsigned char* bytes = table.bytes[s[k]];
    std::memcpy(out, bytes, 2);
    out += 1 + (bytes[1] != 0);
  }
  return out;
}

void PutUnitBounded(const EncodeTable& table, char16_t unit, Output<unsigned char>& out) {
  const unsigned char* bytes = table.bytes[unit];
  out.Put(bytes[0]);
  if (table.Width(unit) == 2) out.Put(bytes[1]);
}

std::ptrdiff_t Encode(const EncodeTable& table, const char16_t* s, std::ptrdiff_t n, unsigned char* destination,
                      std::ptrdiff_t capacity) {
  Output<unsigned char> out(destination, capacity);
  if (out.Full()) return CountEncoded(table, s, n);
  std::ptrdiff_t i = 0;
  for (; n - i >= kUnitBlock; i += kUnitBlock) {
    unsigned char* room = out.Room(2 * kUnitBlock);
    if (room == nullptr) break;
    if (block_ops::NarrowASCIIBlock(s + i, room)) {
      out.Advance(kUnitBlock);
      continue;
    }
    out.Advance(PutBlock(table, s + i, room) - room);
  }
  for (; i < n && !out.Full(); ++i) PutUnitBounded(table, s[i], out);
  return out.Count() + CountEncoded(table, s + i, n - i);
}

}  // namespace

std::ptrdiff_t DecodeShiftJIS(const unsigned char* s, std::ptrdiff_t n, char16_t* out, std::ptrdiff_t capacity) {
  return Decode<ShiftJIS>(s, n, out, capacity);
}

std::ptrdiff_t DecodeEUC(const unsigned char* s, std::ptrdiff_t n, char16_t* out, std::ptrdiff_t capacity) {
  return Decode<EUC>(s, n, out, capacity);
}

std::ptrdiff_t EncodeShiftJIS(const char16_t* s, std::ptrdiff_t n, unsigned char* out, std::ptrdiff_t capacity) {
  return Encode(ShiftJISEncodeTable(), s, n, out, capacity);
}

std::ptrdiff_t EncodeEUC(const char16_t* s, std::ptrdiff_t n, unsigned char* out, std::ptrdiff_t capacity) {
  return Encode(EUCEncodeTable(), s, n, out, capacity);
}

std::ptrdiff_t EncodedSizeBound(const char16_t* s, std::ptrdiff_t n) {
  std::ptrdiff_t bound = n;
  std::ptrdiff_t i = 0;
  for (; n - i >= kUnitBlock; i += kUnitBlock) bound += CountBits(block_ops::NonASCIIUnits(s + i));
  for (; i < n; ++i) bound += s[i] > 0x7F;
  return bound;
}

}  // namespace encoding_detail

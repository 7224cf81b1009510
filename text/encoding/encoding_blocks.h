// Block primitives of the Shift_JIS and EUC-JP conversions: byte classes of
// 64-byte blocks as bit masks (bit i for byte i), and ASCII moved between
// bytes and UTF-16 units a block at a time.
//
// Two forms with the same results: word_ops, eight bytes per 64-bit word,
// which any processor runs (the i686 builds must run without SSE2), and
// vector_ops, sixteen bytes per SSE2 instruction, where the compiler may
// assume SSE2 (every x86_64 processor has it). block_ops names the one in use;
// word_ops is always compiled so that tests check it against vector_ops.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/little_endian.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace encoding_detail {

constexpr int kBlockBytes = 64;  // one bit of a mask per byte
constexpr int kUnitBlock = 16;   // UTF-16 units checked and narrowed at once

struct BlockClasses {
  std::uint64_t high;  // bytes 0x80-0xFF
  std::uint64_t lead;  // bytes 0x80-0x9F and 0xE0-0xFF (Shift_JIS lead bytes)
};

// Both forms classify a byte by its bit 7. Among high bytes, 0xA0-0xDF are
// those whose bits 6 and 5 differ; both are moved up to bit 7 and compared
// there, so that only bit 7 of each byte of the result counts.

namespace word_ops {

constexpr std::uint64_t kLowBitOfEachByte = 0x0101010101010101u;
// Moves bit 8i of a word to bit 56 + i: no two partial products meet.
constexpr std::uint64_t kGatherBytes = 0x0102040810204080u;
constexpr std::uint64_t kNonASCIIBitsOfEachUnit = 0xFF80FF80FF80FF80u;

// Bit 7 of each byte of `word`, gathered into eight bits.
inline std::uint64_t TopBits(std::uint64_t word) { return ((word >> 7) & kLowBitOfEachByte) * kGatherBytes >> 56; }

inline BlockClasses ClassifyBlock(const unsigned char* p) {
  BlockClasses classes{0, 0};
  for (int part = 0; part < kBlockBytes / 8; ++part) {
    const std::uint64_t word = le::Load64(p + 8 * part);
    const std::uint64_t notLead = (word << 1) ^ (word << 2);
    classes.high |= TopBits(word) << (8 * part);
    classes.lead |= TopBits(word & ~notLead) << (8 * part);
  }
  return classes;
}

inline void WidenBlock(const unsigned char* p, char16_t* out) {
  for (int i = 0; i < kBlockBytes; ++i) out[i] = p[i];
}

// One bit for each unit above 0x7F of the kUnitBlock units at `s`.
inline unsigned NonASCIIUnits(const char16_t* s) {
  unsigned units = 0;
  for (int i = 0; i < kUnitBlock; ++i) units |= unsigned{s[i] > 0x7F} << i;
  return units;
}

inline bool IsASCIIBlock(const char16_t* s) {
  std::uint64_t any = 0;
  for (int part = 0; part < kUnitBlock / 4; ++part) {
    std::uint64_t word;
    std::memcpy(&word, s + 4 * part, sizeof word);
    any |= word;
  }
  return (any & kNonASCIIBitsOfEachUnit) == 0;
}

// Stores the kUnitBlock units at `s` as bytes when all of them are ASCII.
inline bool NarrowASCIIBlock(const char16_t* s, unsigned char* out) {
  if (!IsASCIIBlock(s)) return false;
  for (int i = 0; i < kUnitBlock; ++i) out[i] = static_cast<unsigned char>(s[i]);
  return true;
}

constexpr std::uint64_t kHighBitOfEachByte = 0x8080808080808080u;

inline bool IsASCIIBytes(const unsigned char* p) {
  std::uint64_t low, high;
  std::memcpy(&low, p, sizeof low);
  std::memcpy(&high, p + 8, sizeof high);
  return ((low | high) & kHighBitOfEachByte) == 0;
}

// Stores the kUnitBlock bytes at `p` as units when all of them are ASCII.
inline bool WidenASCIIBytes(const unsigned char* p, char16_t* out) {
  if (!IsASCIIBytes(p)) return false;
  for (int i = 0; i < kUnitBlock; ++i) out[i] = p[i];
  return true;
}

}  // namespace word_ops

#if defined(__SSE2__)

namespace vector_ops {

inline unsigned TopBits(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

inline BlockClasses ClassifyBlock(const unsigned char* p) {
  BlockClasses classes{0, 0};
  for (int part = 0; part < kBlockBytes / 16; ++part) {
    const __m128i v = Load(p + 16 * part);
    const __m128i notLead = _mm_xor_si128(_mm_slli_epi16(v, 1), _mm_slli_epi16(v, 2));
    classes.high |= std::uint64_t{TopBits(v)} << (16 * part);
    classes.lead |= std::uint64_t{TopBits(_mm_andnot_si128(notLead, v))} << (16 * part);
  }
  return classes;
}

inline void WidenBlock(const unsigned char* p, char16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (int part = 0; part < kBlockBytes / 16; ++part) {
    const __m128i v = Load(p + 16 * part);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part + 8), _mm_unpackhi_epi8(v, zero));
  }
}

inline unsigned NonASCIIUnits(__m128i a, __m128i b) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i asciiA = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero);
  const __m128i asciiB = _mm_cmpeq_epi16(_mm_and_si128(b, high), zero);
  return ~TopBits(_mm_packs_epi16(asciiA, asciiB)) & 0xFFFF;
}

inline unsigned NonASCIIUnits(const char16_t* s) { return NonASCIIUnits(Load(s), Load(s + 8)); }

inline bool IsASCIIBlock(const char16_t* s) { return NonASCIIUnits(s) == 0; }

inline bool NarrowASCIIBlock(const char16_t* s, unsigned char* out) {
  const __m128i a = Load(s);
  const __m128i b = Load(s + 8);
  if (NonASCIIUnits(a, b) != 0) return false;
  // Saturating, but every unit is below 0x80 here.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  return true;
}

inline bool IsASCIIBytes(const unsigned char* p) { return TopBits(Load(p)) == 0; }

inline bool WidenASCIIBytes(const unsigned char* p, char16_t* out) {
  const __m128i v = Load(p);
  if (TopBits(v) != 0) return false;
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
  return true;
}

}  // namespace vector_ops

namespace block_ops = vector_ops;

#else

namespace block_ops = word_ops;

#endif

// The pairs of a run of lead bytes that begins on a character boundary start
// at its first, third, fifth ... byte; the last byte of an odd run takes the
// byte after the run. `lead` holds the lead bytes that can begin a pair (a
// block whose first byte is the trail of the block before leaves it out);
// the result holds the bytes that do. Adding the starts of the runs that
// begin at even positions clears exactly those runs, which sorts the runs
// by the parity of their start without a loop.
inline std::uint64_t PairStarts(std::uint64_t lead) {
  constexpr std::uint64_t kEvenBits = 0x5555555555555555u;
  const std::uint64_t runStarts = lead & ~(lead << 1);
  const std::uint64_t evenRuns = lead & ~(lead + (runStarts & kEvenBits));
  return (evenRuns & kEvenBits) | (lead & ~evenRuns & ~kEvenBits);
}

// Population count without the POPCNT instruction, which the x86 baselines
// lack (the compiler's fallback is a library call).
inline int CountBits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

}  // namespace encoding_detail

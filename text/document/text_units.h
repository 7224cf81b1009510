// Character classes shared by the text readers and writers.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textunits {

// Units up to this one (controls and the space) are blanks.
constexpr char16_t blankLimit = 32;

constexpr char16_t upperHexDigits[] = u"0123456789ABCDEF";

constexpr bool IsBlank(char16_t c) { return c <= blankLimit; }

// Units that markup text writes as references: blanks and controls, and
// < > " &. All lie below 64, so one mask answers for them.
constexpr std::uint64_t markupReferencedMask = 0x1FFFFFFFFull | 1ull << '"' | 1ull << '&' | 1ull << '<' | 1ull << '>';
constexpr bool IsMarkupReferenced(char16_t c) { return c < 64 && ((markupReferencedMask >> c) & 1) != 0; }

// The index of the first of `length` units at `units` that equals `a` or
// `b`, or `length` when none does; eight units per step with SSE2.
inline std::uint32_t FindEitherUnit(const char16_t* units, std::uint32_t length, char16_t a, char16_t b) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi16(static_cast<short>(a));
  const __m128i second = _mm_set1_epi16(static_cast<short>(b));
  for (; length - i >= 8; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, first), _mm_cmpeq_epi16(v, second)));
    if (hits != 0) return i + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(hits))) / 2;
  }
#endif
  for (; i < length; ++i)
    if (units[i] == a || units[i] == b) return i;
  return length;
}

inline std::uint32_t FindUnit(const char16_t* units, std::uint32_t length, char16_t c) {
  return FindEitherUnit(units, length, c, c);
}

// Whether any of `length` units at `units` is markup-referenced; eight
// units per step where SSE2 is there (every x86_64), one at a time
// elsewhere (the i686 builds must run without it).
inline bool HasMarkupReferenced(const char16_t* units, std::uint32_t length) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i blankLimitVector = _mm_set1_epi16(static_cast<short>(blankLimit));
  const __m128i zero = _mm_setzero_si128();
  const __m128i quote = _mm_set1_epi16(u'"');
  const __m128i ampersand = _mm_set1_epi16(u'&');
  const __m128i less = _mm_set1_epi16(u'<');
  const __m128i greater = _mm_set1_epi16(u'>');
  for (; length - i >= 8; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    // Unsigned v <= 32 exactly when the saturating v - 32 is zero.
    __m128i hit = _mm_cmpeq_epi16(_mm_subs_epu16(v, blankLimitVector), zero);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, quote));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, ampersand));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, less));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, greater));
    if (_mm_movemask_epi8(hit) != 0) return true;
  }
#endif
  bool referenced = false;
  for (; i < length; ++i) referenced |= IsMarkupReferenced(units[i]);
  return referenced;
}

// 0-15 for 0-9, A-F and a-f; -1 for anything else.
constexpr int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace textunits

/*
 * Implements FillBytes and MoveBytes by choosing a method on each call. The choices are plain
 * byte-and-word loops, 16-byte SSE stores that stay in the caches, 32-byte AVX2 stores (cached or
 * streamed), 16-byte streamed SSE stores finished by the plain loops, and, for large fills, a
 * single rep stosb. The choice rests on the block size measured against StreamThreshold,
 * NonTemporalThreshold and StringFillFrom, on EnabledProcessorTypes, and on processor features
 * that are probed once and kept in function-local statics. Three file-level settings, changed only
 * through the Set functions at the end, steer every later call. Moves pick their direction from
 * the order of the two pointers, so overlapping blocks end up as memmove would leave them.
 */
#include "core/byte_ops.h"

#include <cstdint>
#include <cstring>

#include "core/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#include <xmmintrin.h>
// Only x86 targets get the vector, streaming and string-store paths; on other targets every call
// falls through to the plain loops.
#define KURA_HAVE_STREAMING 1
// Lets single functions use AVX2 instructions while the rest of the file is built for the baseline
// processor; those functions are reached only after UseWideVectors has confirmed support.
#define KURA_TARGET_AVX2 __attribute__((target("avx2")))
#endif

// The streamed path needs nothing beyond SSE; i686 code is built for
// processors without it, so only these functions may use it.
#if defined(__i386__)
#define KURA_TARGET_SSE __attribute__((target("sse")))
#else
#define KURA_TARGET_SSE
#endif

// Keep GCC from turning the plain loops back into calls of memset/memmove.
#if defined(__GNUC__) && !defined(__clang__)
#define KURA_PLAIN_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define KURA_PLAIN_LOOPS
#endif

namespace {

using Byte = unsigned char;

// Written by the Set functions below and read on every call. The defaults stream only blocks of 32
// MiB and more, and allow both the AVX2 path and the string-store path.
std::size_t NonTemporalThreshold = DefaultNonTemporalThreshold;
bool WideVectorsAllowed = true;
bool StringStoresAllowed = true;

// The plain loops align the destination only to 4 bytes before their 8-byte steps, while the
// streamed paths need 16 bytes for their aligned stream stores.
constexpr std::uintptr_t SimpleAlignment = 4;
constexpr std::uintptr_t StreamAlignment = 16;
constexpr std::size_t StreamBlock = 16;
constexpr std::size_t StreamPair = 32;
constexpr std::size_t StreamLine = 64;
// The streamed loops prefetch this far ahead of the source, which is eight 64-byte lines.
constexpr std::size_t PrefetchDistance = 512;
constexpr std::size_t Vector16 = 16;
constexpr std::size_t Vector32 = 32;
// Fills from about the size of a second-level cache on run faster as one
// string store on processors with fast string operations: the processor
// writes whole lines without reading them first (on the machine measured,
// also faster than streaming stores for blocks far larger than the caches).
// Below that size, vector stores into the cache win.
constexpr std::size_t StringFillFrom = std::size_t{1} << 20;

// alignment must be a power of two, because the mask keeps the low bits: 0x1006 with alignment 4
// leaves 2 and fails.
bool IsAligned(const void* p, std::uintptr_t alignment) {
  return (reinterpret_cast<std::uintptr_t>(p) & (alignment - 1)) == 0;
}

// The first address above `p` that is a multiple of `alignment`, and the
// last one at or below it.
Byte* AlignAbove(Byte* p, std::uintptr_t alignment) {
  // The result is strictly above p: 0x1003 gives 0x1010, and an already aligned 0x1010 gives
  // 0x1020. So the cached paths' first aligned store never starts at d itself, and the unaligned
  // head store covers the bytes below it.
  return reinterpret_cast<Byte*>((reinterpret_cast<std::uintptr_t>(p) + alignment) & ~(alignment - 1));
}
Byte* AlignAtOrBelow(Byte* p, std::uintptr_t alignment) {
  // Rounds down: 0x1013 with alignment 16 gives 0x1010, and an aligned end stays where it is.
  return reinterpret_cast<Byte*>(reinterpret_cast<std::uintptr_t>(p) & ~(alignment - 1));
}

// A fixed-size memcpy reads the word from any address without the alignment and aliasing rules
// that a pointer cast would be subject to; the 2- and 4-byte helpers below do the same.
std::uint64_t Load8(const Byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store8(Byte* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

std::uint16_t Load2(const Byte* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store2(Byte* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }

std::uint32_t Load4(const Byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store4(Byte* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Simple paths: bytes until the destination is 4-byte aligned, 8 bytes per
// step, then the last bytes.

KURA_PLAIN_LOOPS void FillSimple(Byte* d, Byte value, std::size_t count) {
  // Byte steps until d is a multiple of 4 (at most 3 of them) or the block runs out, so a count of
  // zero does nothing.
  while (count && !IsAligned(d, SimpleAlignment)) {
    *d++ = value;
    --count;
  }
  // Multiplying by 0x0101010101010101 copies the byte into all eight lanes without carries, since
  // each partial product is below 256: 0xAB becomes 0xABABABABABABABAB.
  const std::uint64_t pattern = 0x0101010101010101ull * value;
  for (; count >= 8; count -= 8, d += 8) Store8(d, pattern);
  while (count--) *d++ = value;
}

KURA_PLAIN_LOOPS void MoveForwardSimple(Byte* d, const Byte* s, std::size_t count) {
  while (count && !IsAligned(d, SimpleAlignment)) {
    *d++ = *s++;
    --count;
  }
  // Only d was aligned, so the 8-byte loads from s may be unaligned. Copying upward is right for
  // an overlap only when the source lies above the destination, which MoveBytes ensures before
  // calling.
  for (; count >= 8; count -= 8, d += 8, s += 8) Store8(d, Load8(s));
  while (count--) *d++ = *s++;
}

// `d` and `s` point one past the ends of the blocks.
KURA_PLAIN_LOOPS void MoveBackwardSimple(Byte* d, const Byte* s, std::size_t count) {
  while (count && !IsAligned(d, SimpleAlignment)) {
    *--d = *--s;
    --count;
  }
  // Steps downward from the ends, so when the source lies below the destination each byte is read
  // before a store can overwrite it.
  for (; count >= 8; count -= 8) {
    d -= 8;
    s -= 8;
    Store8(d, Load8(s));
  }
  while (count--) *--d = *--s;
}

#if defined(KURA_HAVE_STREAMING)

// Streamed paths: the destination is brought to 16-byte alignment with a
// 1-byte, a 2-byte and 4-byte steps; each returns the bytes it left over for
// the simple path. Only called with count >= StreamThreshold, so the
// alignment steps always fit.

KURA_TARGET_SSE std::size_t FillStreamed(Byte*& d, Byte value, std::size_t count) {
  // The byte repeated four times, used by the 2- and 4-byte alignment steps and as each 32-bit
  // lane of the vector.
  const std::uint32_t word = 0x01010101u * value;
  // Example d = 0x1001: one byte brings it to 0x1002, two bytes to 0x1004, then three 4-byte steps
  // to 0x1010, fifteen bytes in all, which is the most any start can need.
  if (!IsAligned(d, 2)) {
    *d = value;
    d += 1;
    count -= 1;
  }
  if (!IsAligned(d, 4)) {
    Store2(d, static_cast<std::uint16_t>(word));
    d += 2;
    count -= 2;
  }
  while (!IsAligned(d, StreamAlignment)) {
    Store4(d, word);
    d += 4;
    count -= 4;
  }
  alignas(16) std::uint32_t pattern[4] = {word, word, word, word};
  // _mm_load_ps needs 16-byte alignment, which the alignas on pattern provides. The float type
  // only carries the bits, and no arithmetic touches them.
  const __m128 block = _mm_load_ps(reinterpret_cast<const float*>(pattern));
  // Whole cache lines first, so that each line's write-combining buffer is
  // filled by consecutive stores.
  for (; count >= StreamLine; count -= StreamLine, d += StreamLine) {
    _mm_stream_ps(reinterpret_cast<float*>(d), block);
    _mm_stream_ps(reinterpret_cast<float*>(d + 16), block);
    _mm_stream_ps(reinterpret_cast<float*>(d + 32), block);
    _mm_stream_ps(reinterpret_cast<float*>(d + 48), block);
  }
  // After the whole lines come single 16-byte blocks; fewer than 16 bytes are left, and their
  // count is returned.
  for (; count >= StreamBlock; count -= StreamBlock, d += StreamBlock) _mm_stream_ps(reinterpret_cast<float*>(d), block);
  // Streaming stores are weakly ordered, and the fence makes them visible before any later store,
  // including the plain tail the caller writes next.
  _mm_sfence();
  return count;
}

KURA_TARGET_SSE std::size_t MoveForwardStreamed(Byte*& d, const Byte*& s, std::size_t count) {
  if (!IsAligned(d, 2)) {
    *d = *s;
    d += 1, s += 1, count -= 1;
  }
  if (!IsAligned(d, 4)) {
    Store2(d, Load2(s));
    d += 2, s += 2, count -= 2;
  }
  while (!IsAligned(d, StreamAlignment)) {
    Store4(d, Load4(s));
    d += 4, s += 4, count -= 4;
  }
  // The source keeps its own offset from a 16-byte boundary, so it is aligned here only when s and
  // d were equal mod 16; otherwise the unaligned-load branch is taken.
  if (IsAligned(s, StreamAlignment)) {
    // One prefetch per cache line: two 32-byte steps per round.
    for (; count >= PrefetchDistance; count -= StreamLine, d += StreamLine, s += StreamLine) {
      // _MM_HINT_NTA fetches the line with as little cache pollution as the processor allows,
      // matching the streamed stores.
      _mm_prefetch(reinterpret_cast<const char*>(s + PrefetchDistance), _MM_HINT_NTA);
      const __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
      const __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + StreamBlock));
      _mm_stream_ps(reinterpret_cast<float*>(d), a);
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamBlock), b);
      const __m128 c = _mm_load_ps(reinterpret_cast<const float*>(s + StreamPair));
      const __m128 e = _mm_load_ps(reinterpret_cast<const float*>(s + StreamPair + StreamBlock));
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamPair), c);
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamPair + StreamBlock), e);
    }
    // Handles what the line loop left, in 32-byte steps; fewer than 32 bytes are left for the
    // caller's plain loop.
    for (; count >= StreamPair; count -= StreamPair, d += StreamPair, s += StreamPair) {
      const __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
      const __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + StreamBlock));
      _mm_stream_ps(reinterpret_cast<float*>(d), a);
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamBlock), b);
    }
  } else {
    // With a misaligned source, each 16-byte block is loaded unaligned and streamed to the aligned
    // destination, leaving fewer than 16 bytes.
    for (; count >= StreamBlock; count -= StreamBlock, d += StreamBlock, s += StreamBlock)
      _mm_stream_ps(reinterpret_cast<float*>(d), _mm_loadu_ps(reinterpret_cast<const float*>(s)));
  }
  _mm_sfence();
  return count;
}

// The mirror image: `d` and `s` point one past the ends and move down.
KURA_TARGET_SSE std::size_t MoveBackwardStreamed(Byte*& d, const Byte*& s, std::size_t count) {
  // The pointers move down before each store, because they start one past the ends; the 15-byte
  // limit of the forward alignment holds here too.
  if (!IsAligned(d, 2)) {
    d -= 1, s -= 1, count -= 1;
    *d = *s;
  }
  if (!IsAligned(d, 4)) {
    d -= 2, s -= 2, count -= 2;
    Store2(d, Load2(s));
  }
  while (!IsAligned(d, StreamAlignment)) {
    d -= 4, s -= 4, count -= 4;
    Store4(d, Load4(s));
  }
  if (IsAligned(s, StreamAlignment)) {
    // Within each 64-byte step the upper half is loaded and stored before the lower half is
    // loaded. With the destination above the source, the upper destination half lies above the
    // lower source half still to be read.
    for (; count >= PrefetchDistance; count -= StreamLine) {
      d -= StreamLine, s -= StreamLine;
      _mm_prefetch(reinterpret_cast<const char*>(s - PrefetchDistance), _MM_HINT_NTA);
      const __m128 e = _mm_load_ps(reinterpret_cast<const float*>(s + StreamPair + StreamBlock));
      const __m128 c = _mm_load_ps(reinterpret_cast<const float*>(s + StreamPair));
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamPair + StreamBlock), e);
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamPair), c);
      const __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + StreamBlock));
      const __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamBlock), b);
      _mm_stream_ps(reinterpret_cast<float*>(d), a);
    }
    for (; count >= StreamPair; count -= StreamPair) {
      d -= StreamPair, s -= StreamPair;
      const __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + StreamBlock));
      const __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamBlock), b);
      _mm_stream_ps(reinterpret_cast<float*>(d), a);
    }
  } else {
    for (; count >= StreamBlock; count -= StreamBlock) {
      d -= StreamBlock, s -= StreamBlock;
      _mm_stream_ps(reinterpret_cast<float*>(d), _mm_loadu_ps(reinterpret_cast<const float*>(s)));
    }
  }
  _mm_sfence();
  return count;
}


// Cached paths, for blocks that fit the caches: ordinary aligned vector
// stores, four vectors per step. The first and the last vector of the block
// are loaded before anything is stored and stored last, unaligned, so that
// the aligned steps need not reach either end; every step loads before it
// stores, so overlapping blocks move correctly in the direction chosen.

KURA_TARGET_SSE __m128 Splat16(Byte value) {
  alignas(16) std::uint32_t pattern[4];
  const std::uint32_t word = 0x01010101u * value;
  for (std::uint32_t& w : pattern) w = word;
  return _mm_load_ps(reinterpret_cast<const float*>(pattern));
}

// Needs count >= 16 so the two unaligned end stores stay inside the block. Example d = 0x1003,
// count = 200: end is 0x10CB and aligned stores cover 0x1010 to 0x10BF. The last store covers
// 0x10BB to 0x10CA and the first covers 0x1003 to 0x1012.
KURA_TARGET_SSE void FillCached16(Byte* d, Byte value, std::size_t count) {
  const __m128 x = Splat16(value);
  Byte* const end = d + count;
  Byte* p = AlignAbove(d, Vector16);
  for (; end - p >= static_cast<std::ptrdiff_t>(4 * Vector16); p += 4 * Vector16) {
    _mm_store_ps(reinterpret_cast<float*>(p), x);
    _mm_store_ps(reinterpret_cast<float*>(p + Vector16), x);
    _mm_store_ps(reinterpret_cast<float*>(p + 2 * Vector16), x);
    _mm_store_ps(reinterpret_cast<float*>(p + 3 * Vector16), x);
  }
  for (; end - p >= static_cast<std::ptrdiff_t>(Vector16); p += Vector16) _mm_store_ps(reinterpret_cast<float*>(p), x);
  _mm_storeu_ps(reinterpret_cast<float*>(end - Vector16), x);
  _mm_storeu_ps(reinterpret_cast<float*>(d), x);
}

KURA_TARGET_SSE __m128 Load16(const Byte* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }

// Both ends are loaded before any store, so in an overlapping move they still hold source bytes.
// Each aligned destination p reads its source at p + delta, where delta = s - d.
KURA_TARGET_SSE void MoveForwardCached16(Byte* d, const Byte* s, std::size_t count) {
  const __m128 head = Load16(s);
  const __m128 tail = Load16(s + count - Vector16);
  Byte* const end = d + count;
  const std::ptrdiff_t delta = s - d;
  Byte* p = AlignAbove(d, Vector16);
  for (; end - p >= static_cast<std::ptrdiff_t>(4 * Vector16); p += 4 * Vector16) {
    const __m128 a = Load16(p + delta);
    const __m128 b = Load16(p + delta + Vector16);
    const __m128 c = Load16(p + delta + 2 * Vector16);
    const __m128 e = Load16(p + delta + 3 * Vector16);
    _mm_store_ps(reinterpret_cast<float*>(p), a);
    _mm_store_ps(reinterpret_cast<float*>(p + Vector16), b);
    _mm_store_ps(reinterpret_cast<float*>(p + 2 * Vector16), c);
    _mm_store_ps(reinterpret_cast<float*>(p + 3 * Vector16), e);
  }
  for (; end - p >= static_cast<std::ptrdiff_t>(Vector16); p += Vector16) {
    _mm_store_ps(reinterpret_cast<float*>(p), Load16(p + delta));
  }
  _mm_storeu_ps(reinterpret_cast<float*>(end - Vector16), tail);
  _mm_storeu_ps(reinterpret_cast<float*>(d), head);
}

// The mirror of the forward move. q walks down from the aligned address at or below end, and each
// step loads all four vectors before storing from the top down, which keeps the move correct when
// the source overlaps below the destination.
KURA_TARGET_SSE void MoveBackwardCached16(Byte* d, const Byte* s, std::size_t count) {
  const __m128 head = Load16(s);
  const __m128 tail = Load16(s + count - Vector16);
  Byte* const end = d + count;
  const std::ptrdiff_t delta = s - d;
  Byte* q = AlignAtOrBelow(end, Vector16);
  for (; q - d >= static_cast<std::ptrdiff_t>(4 * Vector16);) {
    q -= 4 * Vector16;
    const __m128 a = Load16(q + delta);
    const __m128 b = Load16(q + delta + Vector16);
    const __m128 c = Load16(q + delta + 2 * Vector16);
    const __m128 e = Load16(q + delta + 3 * Vector16);
    _mm_store_ps(reinterpret_cast<float*>(q + 3 * Vector16), e);
    _mm_store_ps(reinterpret_cast<float*>(q + 2 * Vector16), c);
    _mm_store_ps(reinterpret_cast<float*>(q + Vector16), b);
    _mm_store_ps(reinterpret_cast<float*>(q), a);
  }
  for (; q - d >= static_cast<std::ptrdiff_t>(Vector16);) {
    q -= Vector16;
    _mm_store_ps(reinterpret_cast<float*>(q), Load16(q + delta));
  }
  // The head and tail, read at the start, rewrite the unaligned ends last; where they overlap the
  // aligned stores they write identical bytes.
  _mm_storeu_ps(reinterpret_cast<float*>(d), head);
  _mm_storeu_ps(reinterpret_cast<float*>(end - Vector16), tail);
}

// The same with 32-byte vectors, and their streamed counterparts: the first
// and last vectors are ordinary stores, the aligned middle is streamed.

KURA_TARGET_AVX2 __m256i Load32(const Byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KURA_TARGET_AVX2 void Store32(Byte* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

// Streamed chooses at compile time between a non-temporal store and an ordinary aligned store; p
// must be 32-byte aligned either way.
template <bool Streamed>
KURA_TARGET_AVX2 void Put32(Byte* p, __m256i x) {
  if constexpr (Streamed) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), x);
  } else {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), x);
  }
}

template <bool Streamed>
KURA_TARGET_AVX2 void Fill32(Byte* d, Byte value, std::size_t count) {
  const __m256i x = _mm256_set1_epi8(static_cast<char>(value));
  Byte* const end = d + count;
  Byte* p = AlignAbove(d, Vector32);
  for (; end - p >= static_cast<std::ptrdiff_t>(4 * Vector32); p += 4 * Vector32) {
    Put32<Streamed>(p, x);
    Put32<Streamed>(p + Vector32, x);
    Put32<Streamed>(p + 2 * Vector32, x);
    Put32<Streamed>(p + 3 * Vector32, x);
  }
  for (; end - p >= static_cast<std::ptrdiff_t>(Vector32); p += Vector32) Put32<Streamed>(p, x);
  // Fences the streamed middle before the ordinary end stores, which may overlap it.
  if constexpr (Streamed) _mm_sfence();
  Store32(end - Vector32, x);
  Store32(d, x);
}

template <bool Streamed>
KURA_TARGET_AVX2 void MoveForward32(Byte* d, const Byte* s, std::size_t count) {
  const __m256i head = Load32(s);
  const __m256i tail = Load32(s + count - Vector32);
  Byte* const end = d + count;
  const std::ptrdiff_t delta = s - d;
  Byte* p = AlignAbove(d, Vector32);
  for (; end - p >= static_cast<std::ptrdiff_t>(4 * Vector32); p += 4 * Vector32) {
    // Only the streamed form prefetches, 512 bytes ahead of the source.
    if constexpr (Streamed) _mm_prefetch(reinterpret_cast<const char*>(p + delta + PrefetchDistance), _MM_HINT_NTA);
    const __m256i a = Load32(p + delta);
    const __m256i b = Load32(p + delta + Vector32);
    const __m256i c = Load32(p + delta + 2 * Vector32);
    const __m256i e = Load32(p + delta + 3 * Vector32);
    Put32<Streamed>(p, a);
    Put32<Streamed>(p + Vector32, b);
    Put32<Streamed>(p + 2 * Vector32, c);
    Put32<Streamed>(p + 3 * Vector32, e);
  }
  for (; end - p >= static_cast<std::ptrdiff_t>(Vector32); p += Vector32) Put32<Streamed>(p, Load32(p + delta));
  if constexpr (Streamed) _mm_sfence();
  Store32(end - Vector32, tail);
  Store32(d, head);
}

template <bool Streamed>
KURA_TARGET_AVX2 void MoveBackward32(Byte* d, const Byte* s, std::size_t count) {
  const __m256i head = Load32(s);
  const __m256i tail = Load32(s + count - Vector32);
  Byte* const end = d + count;
  const std::ptrdiff_t delta = s - d;
  // As in MoveBackwardCached16, q starts at the aligned address at or below end, and the loops
  // stop once fewer than 32 bytes lie between d and q; the head store covers those bytes.
  Byte* q = AlignAtOrBelow(end, Vector32);
  for (; q - d >= static_cast<std::ptrdiff_t>(4 * Vector32);) {
    q -= 4 * Vector32;
    if constexpr (Streamed) _mm_prefetch(reinterpret_cast<const char*>(q + delta - PrefetchDistance), _MM_HINT_NTA);
    const __m256i a = Load32(q + delta);
    const __m256i b = Load32(q + delta + Vector32);
    const __m256i c = Load32(q + delta + 2 * Vector32);
    const __m256i e = Load32(q + delta + 3 * Vector32);
    Put32<Streamed>(q + 3 * Vector32, e);
    Put32<Streamed>(q + 2 * Vector32, c);
    Put32<Streamed>(q + Vector32, b);
    Put32<Streamed>(q, a);
  }
  for (; q - d >= static_cast<std::ptrdiff_t>(Vector32);) {
    q -= Vector32;
    Put32<Streamed>(q, Load32(q + delta));
  }
  if constexpr (Streamed) _mm_sfence();
  Store32(d, head);
  Store32(end - Vector32, tail);
}

// Whether the processor and the operating system run AVX2; asked once.
bool HasAvx2() {
  static const bool has = [] {
    // The lambda runs once, on the first call, under the thread-safe initialization of local
    // statics; __builtin_cpu_init fills the feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Whether the processor has fast string stores (ERMS); asked once.
bool HasFastStringStores() {
  static const bool has = [] {
    constexpr unsigned ExtendedFeatures = 7;
    constexpr unsigned ErmsBit = 1u << 9;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // CPUID leaf 7, subleaf 0, reports ERMS in bit 9 of EBX. __get_cpuid_count returns 0 when the
    // processor lacks leaf 7, which counts as no ERMS.
    return __get_cpuid_count(ExtendedFeatures, 0, &eax, &ebx, &ecx, &edx) && (ebx & ErmsBit) != 0;
  }();
  return has;
}

void FillString(Byte* d, Byte value, std::size_t count) {
  // rep stosb stores AL count times, upward from EDI or RDI. The pointer and counter are
  // read-write operands because the instruction advances the one and runs the other down to zero.
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
}

#endif  // KURA_HAVE_STREAMING

bool UseVectors(std::size_t count) {
#if defined(KURA_HAVE_STREAMING)
  // The vector paths need the SSE bit of EnabledProcessorTypes and at least StreamThreshold bytes,
  // the minimum that every alignment step and end store above relies on.
  return (EnabledProcessorTypes & ProcessorSSE) && count >= StreamThreshold;
#else
  (void)count;
  return false;
#endif
}

#if defined(KURA_HAVE_STREAMING)
// Both the setting and the processor must allow AVX2; because of the short-circuit, HasAvx2 is
// asked only when the setting allows it.
bool UseWideVectors() { return WideVectorsAllowed && HasAvx2(); }
#endif

}  // namespace

void FillBytes(void* destination, int value, std::size_t count) {
  Byte* d = static_cast<Byte*>(destination);
  const Byte v = static_cast<Byte>(value);
#if defined(KURA_HAVE_STREAMING)
  // Example with SSE enabled and AVX2 present: 100 bytes take FillSimple and 4096 bytes take
  // Fill32<false>. 2 MiB takes the string store when ERMS is present and Fill32<false> without it,
  // and 64 MiB without ERMS takes Fill32<true>. Only fills use the string store.
  if (UseVectors(count)) {
    if (count >= StringFillFrom && StringStoresAllowed && HasFastStringStores()) {
      FillString(d, v, count);
      return;
    }
    const bool streamed = count >= NonTemporalThreshold;
    if (UseWideVectors()) {
      streamed ? Fill32<true>(d, v, count) : Fill32<false>(d, v, count);
      return;
    }
    if (!streamed) {
      FillCached16(d, v, count);
      return;
    }
    // Without AVX2, a streamed fill aligns d and streams 16-byte blocks, then hands the last few
    // bytes, with d already advanced, to FillSimple.
    count = FillStreamed(d, v, count);
  }
#endif
  FillSimple(d, v, count);
}

void MoveBytes(void* destination, const void* source, std::size_t count) {
  Byte* d = static_cast<Byte*>(destination);
  const Byte* s = static_cast<const Byte*>(source);
  // The same pointer or zero bytes leaves nothing to do.
  if (d == s || count == 0) return;
  // When the source is above the destination the copy runs upward, so each source byte is read
  // before a destination store can reach it; otherwise it runs from the top down. Without overlap
  // both directions give the same bytes.
  const bool forward = s > d;
#if defined(KURA_HAVE_STREAMING)
  if (UseVectors(count)) {
    const bool streamed = count >= NonTemporalThreshold;
    if (UseWideVectors()) {
      if (forward) {
        streamed ? MoveForward32<true>(d, s, count) : MoveForward32<false>(d, s, count);
      } else {
        streamed ? MoveBackward32<true>(d, s, count) : MoveBackward32<false>(d, s, count);
      }
      return;
    }
    // Without AVX2, cached-size moves end here. Streamed ones fall through to the SSE streamed
    // loops below, which leave a short remainder for the plain loops.
    if (!streamed) {
      forward ? MoveForwardCached16(d, s, count) : MoveBackwardCached16(d, s, count);
      return;
    }
  }
#endif
  if (forward) {
#if defined(KURA_HAVE_STREAMING)
    if (UseVectors(count)) count = MoveForwardStreamed(d, s, count);
#endif
    MoveForwardSimple(d, s, count);
    return;
  }
  // The backward paths take pointers one past the ends of both blocks.
  d += count;
  s += count;
#if defined(KURA_HAVE_STREAMING)
  if (UseVectors(count)) count = MoveBackwardStreamed(d, s, count);
#endif
  MoveBackwardSimple(d, s, count);
}

// Takes effect from the next call; 0 makes every block that reaches the vector paths streamed.
void SetNonTemporalThreshold(std::size_t bytes) { NonTemporalThreshold = bytes; }

void SetWideVectorsAllowed(bool allowed) { WideVectorsAllowed = allowed; }

void SetStringStoresAllowed(bool allowed) { StringStoresAllowed = allowed; }

#include "core/byte_ops.h"

#include <cstdint>
#include <cstring>

#include "core/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define KURA_HAVE_STREAMING 1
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

constexpr std::uintptr_t SimpleAlignment = 4;
constexpr std::uintptr_t StreamAlignment = 16;
constexpr std::size_t StreamBlock = 16;
constexpr std::size_t StreamPair = 32;
constexpr std::size_t StreamLine = 64;
constexpr std::size_t PrefetchDistance = 512;

bool IsAligned(const void* p, std::uintptr_t alignment) {
  return (reinterpret_cast<std::uintptr_t>(p) & (alignment - 1)) == 0;
}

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
  while (count && !IsAligned(d, SimpleAlignment)) {
    *d++ = value;
    --count;
  }
  const std::uint64_t pattern = 0x0101010101010101ull * value;
  for (; count >= 8; count -= 8, d += 8) Store8(d, pattern);
  while (count--) *d++ = value;
}

KURA_PLAIN_LOOPS void MoveForwardSimple(Byte* d, const Byte* s, std::size_t count) {
  while (count && !IsAligned(d, SimpleAlignment)) {
    *d++ = *s++;
    --count;
  }
  for (; count >= 8; count -= 8, d += 8, s += 8) Store8(d, Load8(s));
  while (count--) *d++ = *s++;
}

// `d` and `s` point one past the ends of the blocks.
KURA_PLAIN_LOOPS void MoveBackwardSimple(Byte* d, const Byte* s, std::size_t count) {
  while (count && !IsAligned(d, SimpleAlignment)) {
    *--d = *--s;
    --count;
  }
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
  const std::uint32_t word = 0x01010101u * value;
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
  const __m128 block = _mm_load_ps(reinterpret_cast<const float*>(pattern));
  // Whole cache lines first, so that each line's write-combining buffer is
  // filled by consecutive stores.
  for (; count >= StreamLine; count -= StreamLine, d += StreamLine) {
    _mm_stream_ps(reinterpret_cast<float*>(d), block);
    _mm_stream_ps(reinterpret_cast<float*>(d + 16), block);
    _mm_stream_ps(reinterpret_cast<float*>(d + 32), block);
    _mm_stream_ps(reinterpret_cast<float*>(d + 48), block);
  }
  for (; count >= StreamBlock; count -= StreamBlock, d += StreamBlock) _mm_stream_ps(reinterpret_cast<float*>(d), block);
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
  if (IsAligned(s, StreamAlignment)) {
    // One prefetch per cache line: two 32-byte steps per round.
    for (; count >= PrefetchDistance; count -= StreamLine, d += StreamLine, s += StreamLine) {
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
    for (; count >= StreamPair; count -= StreamPair, d += StreamPair, s += StreamPair) {
      const __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
      const __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + StreamBlock));
      _mm_stream_ps(reinterpret_cast<float*>(d), a);
      _mm_stream_ps(reinterpret_cast<float*>(d + StreamBlock), b);
    }
  } else {
    for (; count >= StreamBlock; count -= StreamBlock, d += StreamBlock, s += StreamBlock)
      _mm_stream_ps(reinterpret_cast<float*>(d), _mm_loadu_ps(reinterpret_cast<const float*>(s)));
  }
  _mm_sfence();
  return count;
}

// The mirror image: `d` and `s` point one past the ends and move down.
KURA_TARGET_SSE std::size_t MoveBackwardStreamed(Byte*& d, const Byte*& s, std::size_t count) {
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

#endif  // KURA_HAVE_STREAMING

bool UseStreaming(std::size_t count) {
#if defined(KURA_HAVE_STREAMING)
  return (EnabledProcessorTypes & ProcessorSSE) && count >= StreamThreshold;
#else
  (void)count;
  return false;
#endif
}

}  // namespace

void FillBytes(void* destination, int value, std::size_t count) {
  Byte* d = static_cast<Byte*>(destination);
  const Byte v = static_cast<Byte>(value);
#if defined(KURA_HAVE_STREAMING)
  if (UseStreaming(count)) count = FillStreamed(d, v, count);
#endif
  FillSimple(d, v, count);
}

void MoveBytes(void* destination, const void* source, std::size_t count) {
  Byte* d = static_cast<Byte*>(destination);
  const Byte* s = static_cast<const Byte*>(source);
  if (d == s || count == 0) return;
  if (s > d) {
#if defined(KURA_HAVE_STREAMING)
    if (UseStreaming(count)) count = MoveForwardStreamed(d, s, count);
#endif
    MoveForwardSimple(d, s, count);
    return;
  }
  d += count;
  s += count;
#if defined(KURA_HAVE_STREAMING)
  if (UseStreaming(count)) count = MoveBackwardStreamed(d, s, count);
#endif
  MoveBackwardSimple(d, s, count);
}

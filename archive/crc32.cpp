#include "archive/crc32.h"

#include <array>

#include "core/little_endian.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KURA_CRC32_CLMUL 1
#endif

namespace ZededuZU {

namespace {

constexpr std::uint32_t Polynomial = 0xEDB88320u;
constexpr int SliceCount = 8;

// Slicing-by-8: table[0] is the classic byte table; table[k][b] is the
// register contribution of byte b followed by k zero bytes, so eight bytes
// fold with eight independent lookups.
using CRCTables = std::array<std::array<std::uint32_t, 256>, SliceCount>;

constexpr CRCTables MakeTables() {
  CRCTables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t r = b;
    for (int i = 0; i < 8; ++i) r = (r >> 1) ^ ((r & 1) ? Polynomial : 0);
    t[0][b] = r;
  }
  for (int k = 1; k < SliceCount; ++k)
    for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr CRCTables Tables = MakeTables();

// Short pieces (and processors without carry-less multiplication) use the
// tables; long ones fold their whole 16-byte blocks.
constexpr std::uint32_t FoldThreshold = 64;

std::uint32_t UpdateTables(std::uint32_t r, const std::uint8_t* p, std::uint32_t count) {
  for (; count >= 8; count -= 8, p += 8) {
    const std::uint32_t lo = r ^ le::Load32(p);
    const std::uint32_t hi = le::Load32(p + 4);
    r = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^ Tables[4][lo >> 24] ^
        Tables[3][hi & 0xFF] ^ Tables[2][(hi >> 8) & 0xFF] ^ Tables[1][(hi >> 16) & 0xFF] ^ Tables[0][hi >> 24];
  }
  for (; count > 0; --count, ++p) r = (r >> 8) ^ Tables[0][(r ^ *p) & 0xFF];
  return r;
}

#if KURA_CRC32_CLMUL
// Carry-less multiplication folding (Gopal et al., "Fast CRC computation
// for generic polynomials using PCLMULQDQ"): four 128-bit lanes are folded
// 64 bytes at a time, then into one lane, then reduced to 32 bits with
// Barrett's method. The constants are x^k mod P for the reflected
// polynomial; the result is the same register the tables give. Needs at
// least 64 bytes and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t UpdateFolded(std::uint32_t crc, const std::uint8_t* buf,
                                                                      std::size_t len) {
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  len -= 64;
  while (len >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
    buf += 64;
    len -= 64;
  }
  // Fold the four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  const __m128i lanes[3] = {x2, x3, x4};
  for (const __m128i& next : lanes) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
  }
  while (len >= 16) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf))), x5);
    buf += 16;
    len -= 16;
  }
  // 128 bits to 64.
  __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2r = _mm_and_si128(x1, low32);
  x2r = _mm_clmulepi64_si128(x2r, x0, 0x10);
  x2r = _mm_and_si128(x2r, low32);
  x2r = _mm_clmulepi64_si128(x2r, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasCarrylessMultiply() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}
#endif

}  // namespace

const OSLClassRecord CRC32Context::ClassRecord = {"ZededuZU::CRC32Context", nullptr};

void CRC32Context::Update(const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
#if KURA_CRC32_CLMUL
  if (count >= FoldThreshold && HasCarrylessMultiply()) {
    const std::uint32_t folded = count & ~15u;
    RunningValue = UpdateFolded(RunningValue, p, folded);
    p += folded;
    count -= folded;
  }
#endif
  RunningValue = UpdateTables(RunningValue, p, count);
}

std::uint32_t crc32Compute(const void* bytes, std::uint32_t count) {
  CRC32Context context;
  context.Update(bytes, count);
  return context.GetCRC32();
}

OSL_IMPLEMENT_CLASS_WITH_CONTEXT(CRC32InputStream, OSystem::SInputStream, CRC32Context, "ZededuZU::CRC32InputStream")

std::uint32_t CRC32InputStream::Read(void* buffer, std::uint32_t count) {
  if (count == 0 || !Source) return 0;
  std::uint32_t got = Source->Read(buffer, count);
  if (got > count) got = count;  // a source cannot have filled more than the buffer
  if (got > 0) Update(buffer, got);
  return got;
}

OSL_IMPLEMENT_CLASS_WITH_CONTEXT(CRC32OutputStream, OSystem::SOutputStream, CRC32Context, "ZededuZU::CRC32OutputStream")

std::uint32_t CRC32OutputStream::Write(const void* bytes, std::uint32_t count) {
  if (count == 0 || !Destination) return 0;
  std::uint32_t taken = Destination->Write(bytes, count);
  if (taken > count) taken = count;
  if (taken > 0) Update(bytes, taken);
  return taken;
}

}  // namespace ZededuZU

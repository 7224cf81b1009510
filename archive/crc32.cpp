#include "archive/crc32.h"

#include <array>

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

std::uint32_t LoadLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

const OSLClassRecord CRC32Context::ClassRecord = {"ZededuZU::CRC32Context", nullptr};

void CRC32Context::Update(const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t r = RunningValue;
  for (; count >= 8; count -= 8, p += 8) {
    const std::uint32_t lo = r ^ LoadLE32(p);
    const std::uint32_t hi = LoadLE32(p + 4);
    r = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^ Tables[4][lo >> 24] ^
        Tables[3][hi & 0xFF] ^ Tables[2][(hi >> 8) & 0xFF] ^ Tables[1][(hi >> 16) & 0xFF] ^ Tables[0][hi >> 24];
  }
  for (; count > 0; --count, ++p) r = (r >> 8) ^ Tables[0][(r ^ *p) & 0xFF];
  RunningValue = r;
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

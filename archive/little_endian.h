// Little-endian loads and stores for the archive's on-disk numbers.
#pragma once

#include <cstdint>

namespace archive_le {

// Byte 0 is the least significant: bytes 78 56 34 12 load as 0x12345678.
inline std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  // The low word comes first, so a 64-bit value is two 32-bit loads.
  return std::uint64_t(Load32(p)) | std::uint64_t(Load32(p + 4)) << 32;
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

// The low half goes to p and the high half to p + 4, the inverse of Load64.
inline void Store64(std::uint8_t* p, std::uint64_t v) {
  Store32(p, std::uint32_t(v));
  Store32(p + 4, std::uint32_t(v >> 32));
}

}  // namespace archive_le

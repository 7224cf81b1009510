// SHA-256 (FIPS 180-4): the digest a patch executable carries beside its
// archive, so that the patcher can tell damaged patch data before it
// writes anything. An accumulator fed piece by piece.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ZededuZU {

class SHA256Context {
public:
  static constexpr std::size_t DigestSize = 32;
  using Digest = std::array<std::uint8_t, DigestSize>;

  SHA256Context();

  // Adds `count` bytes to the message.
  void Update(const void* bytes, std::size_t count);
  // The digest of everything added; the context then starts afresh.
  Digest Finish();

private:
  static constexpr std::size_t BlockSize = 64;

  void Reset();
  void Compress(const std::uint8_t* block);

  std::uint32_t State[8];
  std::uint8_t Pending[BlockSize];  // the bytes of an unfinished block
  std::size_t PendingCount = 0;
  std::uint64_t MessageBytes = 0;
};

// The digest of one block of bytes.
SHA256Context::Digest sha256Compute(const void* bytes, std::size_t count);

}  // namespace ZededuZU

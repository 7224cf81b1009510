/*
 * Computes SHA-256 by buffering input into 64-byte blocks. Update tops up a partly filled Pending
 * block, compresses each full block into the eight-word State and keeps the rest. Finish feeds the
 * padding through Update itself, reads State out big-endian and resets. MessageBytes counts every
 * byte given, so Finish must capture the bit length before its own padding passes through Update
 * and adds to it.
 */
#include "archive/sha256.h"

#include <cstring>

namespace ZededuZU {
namespace {

constexpr std::uint32_t InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `bits` must be 1 to 31, since a shift by 32 would be undefined; every call here passes a fixed
// amount in that range.
std::uint32_t RotateRight(std::uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

// Message words are big-endian whatever the host order.
std::uint32_t LoadBigEndian(const std::uint8_t* bytes) {
  return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
         std::uint32_t(bytes[3]);
}

}  // namespace

SHA256Context::SHA256Context() { Reset(); }

void SHA256Context::Reset() {
  std::memcpy(State, InitialState, sizeof State);
  PendingCount = 0;
  MessageBytes = 0;
}

void SHA256Context::Compress(const std::uint8_t* block) {
  std::uint32_t w[64];
  // The schedule: 16 words come from the block, and each of the other 48 is mixed from four
  // earlier words.
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The rounds work on copies; the block's result is added into State afterwards, mod 2^32 by
  // unsigned wraparound.
  std::uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  std::uint32_t e = State[4], f = State[5], g = State[6], h = State[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choice + RoundConstants[i] + w[i];
    const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  State[4] += e;
  State[5] += f;
  State[6] += g;
  State[7] += h;
}

void SHA256Context::Update(const void* bytes, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  MessageBytes += count;
  // A partial block is topped up first. With 60 bytes pending and 10 given, 4 complete the block,
  // it is compressed, and the other 6 go on to the main loop.
  if (PendingCount > 0) {
    const std::size_t take = count < BlockSize - PendingCount ? count : BlockSize - PendingCount;
    std::memcpy(Pending + PendingCount, in, take);
    PendingCount += take;
    in += take;
    count -= take;
    if (PendingCount < BlockSize) return;
    Compress(Pending);
    PendingCount = 0;
  }
  // Whole blocks are compressed straight from the caller's buffer without copying.
  for (; count >= BlockSize; in += BlockSize, count -= BlockSize) Compress(in);
  std::memcpy(Pending, in, count);
  PendingCount = count;
}

SHA256Context::Digest SHA256Context::Finish() {
  // Taken before the padding's own Update call raises MessageBytes.
  const std::uint64_t bits = MessageBytes * 8;
  // A one bit, zeros up to 56 bytes into a block, and the length in bits.
  std::uint8_t tail[BlockSize * 2] = {0x80};
  // Pads so the message ends on a block edge. 10 pending gives padding 46 and 54 bytes, filling
  // one block; 60 pending gives 60 and 68 bytes, filling this block and the next.
  const std::size_t padding = (PendingCount < 56 ? 56 : 120) - PendingCount;
  for (int i = 0; i < 8; ++i) tail[padding + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(tail, padding + 8);
  Digest digest;
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(State[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(State[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(State[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(State[i]);
  }
  // Reset lets the same context hash a new message.
  Reset();
  return digest;
}

SHA256Context::Digest sha256Compute(const void* bytes, std::size_t count) {
  SHA256Context context;
  context.Update(bytes, count);
  return context.Finish();
}

}  // namespace ZededuZU

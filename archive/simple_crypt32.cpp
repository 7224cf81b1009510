/*
 * Implements the word cipher and two streams that apply it 32 bytes at a time. SetKey must come
 * before SetMultiplier or GenerateMultiplier, because both XOR with the CRC that SetKey derives.
 * Bytes are then gathered with AddBytes and processed with EncryptBlock or DecryptBlock. The
 * encryptor multiplies by the inverse f of the drawn g and stores g, so the decryptor's multiply
 * by g undoes it: ((x ^ k) * f) * g ^ k = x.
 */
#include "archive/simple_crypt32.h"

#include <cstring>

#include "archive/crc32.h"
#include "archive/randomizer.h"
#include "core/little_endian.h"
#include "core/utf8.h"

namespace EKURA {

const OSLClassRecord SKLSimpleCrypt32Context::ClassRecord = {"EKURA::SKLSimpleCrypt32Context", nullptr};

void SKLSimpleCrypt32Context::SetKey(const char16_t* password) {
  const EString text = UnicodeToUTF8(password ? password : u"");
  const auto* b = reinterpret_cast<const std::uint8_t*>(text.GetText());
  const std::size_t n = text.GetLength();
  PasswordCRC = ZededuZU::crc32Compute(b, static_cast<std::uint32_t>(n));

  std::uint8_t key[BlockSize] = {};
  // First pass: the inverted bytes are XORed cyclically into the 32 key bytes, so a password
  // longer than 32 bytes wraps around.
  for (std::size_t j = 0; j < n; ++j) key[j % BlockSize] ^= static_cast<std::uint8_t>(~b[j]);
  if (n > 0) {
    std::uint8_t f = KeyFactorStart;
    std::size_t q = 0;
    // Second pass over bytes n % 32 to 31, stepping f after each full cycle of the password. With
    // n = 5 it fills bytes 5 to 31 and steps f after byte 9. An empty password leaves the key all
    // zero.
    for (std::size_t t = n % BlockSize; t < BlockSize; ++t) {
      key[t] ^= static_cast<std::uint8_t>(static_cast<std::uint8_t>(~b[q]) * f);
      if (++q == n) {
        q = 0;
        f = static_cast<std::uint8_t>(f * KeyFactorMultiplier + KeyFactorAddend);
      }
    }
  }
  for (std::uint32_t w = 0; w < BlockWords; ++w) KeyBlock[w] = le::Load32(key + 4 * w);
  FillCount = 0;
}

void SKLSimpleCrypt32Context::SetMultiplier(std::uint32_t stored) { Multiplier = stored ^ PasswordCRC; }

std::uint32_t crypt32Inverse(std::uint32_t g) {
  // Extended Euclid on (2^32, g): keeps r = s * g (mod 2^32).
  std::int64_t r0 = std::int64_t(1) << 32, r1 = g;
  std::int64_t s0 = 0, s1 = 1;
  while (r1 != 0) {
    const std::int64_t q = r0 / r1;
    const std::int64_t r2 = r0 - q * r1;
    const std::int64_t s2 = s0 - q * s1;
    r0 = r1;
    r1 = r2;
    s0 = s1;
    s1 = s2;
  }
  // For odd g the last nonzero remainder is 1, so s0 * g is 1 mod 2^32, and the cast takes a
  // negative s0 mod 2^32. Example g = 3: s0 ends as -1431655765, returned as 0xAAAAAAAB, and 3 *
  // 0xAAAAAAAB wraps to 1.
  return static_cast<std::uint32_t>(s0);
}

std::uint32_t SKLSimpleCrypt32Context::GenerateMultiplier() {
  ZededuZU::SCLRandomizer random;
  random.Randomize();
  // OR 1 makes g odd, so it has an inverse mod 2^32.
  std::uint32_t g = random.NextRandom(0) | 1;
  std::uint32_t f = crypt32Inverse(g);
  while (f * g != 1) {  // cannot happen for odd g; kept as the guard it is
    g += 2;
    f = crypt32Inverse(g);
  }
  Multiplier = f;
  return g ^ PasswordCRC;
}

std::uint32_t SKLSimpleCrypt32Context::AddBytes(const void* bytes, std::uint32_t count) {
  std::uint32_t take = BlockSize - FillCount;
  if (take > count) take = count;
  std::memcpy(Block + FillCount, bytes, take);
  FillCount += take;
  return take;
}

void SKLSimpleCrypt32Context::PadBlock() { std::memset(Block + FillCount, 0, BlockSize - FillCount); }

std::uint32_t SKLSimpleCrypt32Context::EncryptBlock() {
  // Rounded up to whole words: FillCount 5 gives 2 words, 8 bytes. The callers pad first, so the
  // extra bytes are zero.
  const std::uint32_t words = (FillCount + 3) / 4;
  for (std::uint32_t w = 0; w < words; ++w) le::Store32(Block + 4 * w, (le::Load32(Block + 4 * w) ^ KeyBlock[w]) * Multiplier);
  FillCount = 0;
  return 4 * words;
}

std::uint32_t SKLSimpleCrypt32Context::DecryptBlock() {
  const std::uint32_t words = (FillCount + 3) / 4;
  for (std::uint32_t w = 0; w < words; ++w) le::Store32(Block + 4 * w, (le::Load32(Block + 4 * w) * Multiplier) ^ KeyBlock[w]);
  FillCount = 0;
  return 4 * words;
}

OSL_IMPLEMENT_CLASS_WITH_CONTEXT(SKLDecrypt32InputStream, OSystem::SInputStream, SKLSimpleCrypt32Context,
                                 "EKURA::SKLDecrypt32InputStream")

void SKLDecrypt32InputStream::AppendDeciphered(std::uint32_t bytes) {
  std::memcpy(PlainBuffer + Available, Block, bytes);
  Available += bytes;
}

std::uint32_t SKLDecrypt32InputStream::Read(void* buffer, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t copied = 0;
  while (copied < count) {
    if (ReadPosition < Available) {
      std::uint32_t k = Available - ReadPosition;
      if (k > count - copied) k = count - copied;
      std::memcpy(out + copied, PlainBuffer + ReadPosition, k);
      ReadPosition += k;
      copied += k;
      continue;
    }
    // Once the source has returned 0 bytes, no further reads are attempted.
    if (EndOfInput || !Source) break;
    std::uint8_t raw[SourceReadSize];
    std::uint32_t got = Source->Read(raw, SourceReadSize);
    if (got > SourceReadSize) got = SourceReadSize;
    // Refilled only once drained. At most 31 carried bytes plus 512 new ones make at most 16 whole
    // blocks, which fit in PlainBuffer.
    Available = ReadPosition = 0;
    EndOfInput = got == 0;
    for (std::uint32_t at = 0; at < got;) {
      at += AddBytes(raw + at, got - at);
      if (FillCount == BlockSize) AppendDeciphered(DecryptBlock());
    }
    // The final partial block is padded and deciphered, so the output ends rounded up to whole
    // words.
    if (EndOfInput) {
      PadBlock();
      AppendDeciphered(DecryptBlock());
    }
  }
  return copied;
}

OSL_IMPLEMENT_CLASS_WITH_CONTEXT(SKLEncrypt32OutputStream, OSystem::SOutputStream, SKLSimpleCrypt32Context,
                                 "EKURA::SKLEncrypt32OutputStream")

std::uint32_t SKLEncrypt32OutputStream::Write(const void* bytes, std::uint32_t count) {
  if (count == 0 || !Destination) return 0;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  for (std::uint32_t at = 0; at < count;) {
    const std::uint32_t blockStart = at;  // input taken before this block (0 when it began in an earlier call)
    at += AddBytes(in + at, count - at);
    if (FillCount == BlockSize) {
      const std::uint32_t n = EncryptBlock();
      if (Destination->Write(Block, n) < n) return blockStart;
    }
  }
  return count;
}

bool SKLEncrypt32OutputStream::Flush() {
  PadBlock();
  const std::uint32_t n = EncryptBlock();
  // Nothing pending counts as success, even without a destination.
  return n == 0 || (Destination && Destination->Write(Block, n) >= n);
}

}  // namespace EKURA

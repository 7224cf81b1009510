/*
 * Checks the SHA-256 routines against fixed digests, and checks that a message fed in pieces
 * through SHA256Context::Update gives the same digest as the one-shot sha256Compute. Hex turns a
 * digest into lowercase text so it can be compared with the expected strings, and Pattern makes
 * fixed input of any length. The piecewise test reuses one context for every piece size, so it
 * depends on Finish starting the context afresh after each digest.
 */
#include "archive/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ZededuZU::SHA256Context;
using ZededuZU::sha256Compute;

// Writes the high nibble of each byte before the low one, so the byte 0xB8 becomes "b8", the order
// the expected strings use.
std::string Hex(const SHA256Context::Digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The cast wraps the product modulo 256, so byte 40 is 283 - 256 = 27; the length digests below
  // hold only while this formula stays the same.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// The published examples, and lengths on both sides of the padding's
// boundaries (55/56 bytes fit the length into the last block or not; 64
// and 120 end a block), checked against another implementation.
TEST(SHA256, KnownDigests) {
  struct Case {
    std::string Message;
    const char* Digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Only the first 20 characters label a failure, which keeps the one-million-byte case
    // readable.
    SCOPED_TRACE(c.Message.substr(0, 20));
    EXPECT_EQ(Hex(sha256Compute(c.Message.data(), c.Message.size())), c.Digest);
  }
  const std::pair<std::size_t, const char*> lengths[] = {
      {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
      {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
  };
  for (const auto& [size, digest] : lengths) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> bytes = Pattern(size);
    EXPECT_EQ(Hex(sha256Compute(bytes.data(), bytes.size())), digest);
  }
}

// However the message is cut into pieces, the digest is that of the whole;
// Finish starts the context afresh.
TEST(SHA256, PiecesMakeTheSameDigestAsTheWhole) {
  const std::vector<std::uint8_t> bytes = Pattern(300);
  const SHA256Context::Digest whole = sha256Compute(bytes.data(), bytes.size());
  SHA256Context context;
  for (const std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 129u}) {
    SCOPED_TRACE(piece);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece is shorter when 300 is not a multiple of the size; 129 gives pieces of 129,
      // 129 and 42.
      context.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    // Without the reset in Finish, the next piece size would append to the previous 300 bytes and
    // every later check would fail.
    EXPECT_EQ(context.Finish(), whole);
  }
  // No Update follows the last Finish, so this is the digest of the empty message, the same string
  // as the first known case.
  EXPECT_EQ(Hex(context.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace

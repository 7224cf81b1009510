// Arbitrary bytes into the newer VUZER-I decoder, through the word-cipher
// stream when the first byte asks for it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "archive/simple_crypt32.h"
#include "codec/skl_decode_context.h"

namespace {

class FuzzInput : public OSystem::SInputStream {
public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    std::size_t n = Size - Position < count ? Size - Position : count;
    if (n > 777) n = 777;
    std::memcpy(buffer, Data + Position, n);
    Position += n;
    return static_cast<std::uint32_t>(n);
  }
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The low bit of the first byte picks the ciphered stream and the other seven bits the read
  // size: 0x07 is ciphered with chunk 1 + 3 = 4, and 0xFF gives the largest chunk, 128, which fits
  // `out`.
  const bool ciphered = data[0] & 1;
  const std::uint32_t chunk = 1 + data[0] / 2;
  FuzzInput input(data + 1, size - 1);
  EKURA::SKLDecrypt32InputStream decrypt(&input);
  decrypt.SetKey(u"fuzz");
  decrypt.SetMultiplier(0x12345679u);
  OSystem::SInputStream* source = ciphered ? static_cast<OSystem::SInputStream*>(&decrypt) : &input;
  EKURA::SKLDecodeBitStream bits(source, 4096);
  // The 3.5 MB of tables are made once and reset per input.
  static std::unique_ptr<SKLVUZERDecodeContext> decoder;
  // The decoder is built once, against the first input's bit stream.
  if (!decoder) decoder = std::make_unique<SKLVUZERDecodeContext>(&bits);
  // `bits` is local to this call, so every input must point the kept decoder at its own stream
  // before decoding.
  decoder->BitStream = &bits;
  if (!decoder->InitVUZERDecoding()) return 0;
  static std::uint8_t out[256];
  std::size_t total = 0;
  // Reading stops at 1 MiB of output or at the first empty read, so an input that expands without
  // end still finishes.
  while (total < (1u << 20)) {
    const std::uint32_t n = decoder->Read(out, chunk);
    if (n == 0) break;
    total += n;
  }
  return 0;
}

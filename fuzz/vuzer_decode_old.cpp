// Arbitrary bytes into the older VUZER-I decoder, fed by a lower context
// that either passes the bytes through or deciphers them in cipher block
// mode (chosen by the first byte).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/decode_context.h"

namespace {

class FuzzSource : public EKURADecodeContext {
public:
  FuzzSource(const std::uint8_t* data, std::size_t size) : EKURADecodeContext(4096), Data(data), Size(size) {}
  std::uint32_t ReadNextData(void* destination, std::uint32_t count) override {
    std::size_t n = Size - Position < count ? Size - Position : count;
    if (n > 1000) n = 1000;  // short reads exercise the refill loop
    std::memcpy(destination, Data + Position, n);
    Position += n;
    return static_cast<std::uint32_t>(n);
  }
  // A decode mode that hands the raw bytes on.
  std::uint32_t Pass(void* destination, std::uint32_t count) { return ReadNextData(destination, count); }
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool ciphered = data[0] & 1;
  const std::uint32_t chunk = 1 + data[0] / 2;
  FuzzSource lower(data + 1, size - 1);
  if (ciphered)
    lower.InitCipherDecoding("fuzz");
  else
    lower.DecodeBytes = static_cast<EKURADecodeContext::DecodeOperation>(&FuzzSource::Pass);
  // The upper context's 3.5 MB of tables are made once and reset per input.
  static std::unique_ptr<EKURADecodeContext> upper;
  if (!upper) upper = std::make_unique<EKURADecodeContext>(65536);
  upper->BytesLeft = 0;
  upper->BitCount = 0;
  upper->SetSourceContext(&lower);
  if (!upper->InitVUZERDecoding()) return 0;
  static std::uint8_t out[256];
  std::size_t total = 0;
  while (total < (1u << 20)) {
    const std::uint32_t n = upper->DecodeVUZER(out, chunk);
    if (n == 0) break;
    total += n;
  }
  return 0;
}

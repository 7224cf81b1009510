// Arbitrary bytes → ReadDescription in every format and encoding, asked
// whether decoding lost anything, then the tree written back. Looks for
// crashes, over-reads and leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/stream_buffer.h"
#include "files/file_object.h"
#include "text/document/description.h"
#include "text/encoding/encoding.h"

namespace {

// Takes every byte and keeps none.
class NullFile : public OSLFileObject {
public:
  OSLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const void*, std::uint32_t count) override {
    Length += count;
    return count;
  }
  std::uint32_t GetLength() override { return Length; }
  std::uint32_t Seek(std::int32_t, int) override { return Length; }
  std::uint32_t GetPosition() override { return Length; }

private:
  std::uint32_t Length = 0;
};

constexpr int kFormats = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int format = 0; format < kFormats; ++format) {
    for (int encoding = 0; encoding < encCount; ++encoding) {
      EStreamBuffer buffer;
      if (size != 0) {
        std::uint8_t* room = buffer.PutBuffer(static_cast<std::uint32_t>(size));
        if (!room) return 0;
        for (std::size_t i = 0; i < size; ++i) room[i] = data[i];
        buffer.Flush(static_cast<std::uint32_t>(size));
      }
      EDescription root;
      bool lossless = true;
      const OSLResult result = root.ReadDescription(buffer, format, encoding, &lossless);
      // Bytes the reader could not decode are never reported lossless.
      if (result != 0 && result != 1 && lossless) std::abort();
      NullFile file;
      root.WriteDescription(&file, 0, format, encoding);
    }
  }
  return 0;
}

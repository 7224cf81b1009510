// The newer generation's bit input: 32-bit big-endian words read from any
// input stream, a final partial word zero-padded.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "files/streams.h"

namespace EKURA {

class SKLDecodeBitStream : public OSLObject {
  OSL_DECLARE_CLASS()
public:
  // `readSize` bytes are asked of `source` per refill (the archive uses
  // 65536); it is rounded up to a multiple of 4.
  SKLDecodeBitStream(OSystem::SInputStream* source, std::uint32_t readSize);
  ~SKLDecodeBitStream() override;
  SKLDecodeBitStream(const SKLDecodeBitStream&) = delete;
  SKLDecodeBitStream& operator=(const SKLDecodeBitStream&) = delete;

  bool IsValid() const { return Buffer != nullptr; }

  // Loads the next word when the register is empty; false at the end of the
  // input (the register is then left as it was).
  bool FillBitRegister();

  std::int32_t BitCount = 0;
  std::uint32_t BitRegister = 0;
  std::uint32_t ReadSize;
  std::int32_t BytesLeft = 0;
  std::uint8_t* Buffer;  // owned, runtime heap
  const std::uint8_t* ReadPointer;
  OSystem::SInputStream* Source;  // not owned
};

}  // namespace EKURA

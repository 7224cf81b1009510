// The newer generation's bit output: 32-bit big-endian words written to any
// output stream.
#pragma once

#include <cstdint>

#include "codec/arithmetic_encoder.h"
#include "core/object.h"
#include "files/streams.h"

namespace EKURA {

class SKLEncodeBitStream : public OSLObject {
  OSL_DECLARE_CLASS()
public:
  // Full buffers of `writeSize` bytes (rounded up to a multiple of 4; the
  // archive uses 16384) go to `destination`.
  SKLEncodeBitStream(OSystem::SOutputStream* destination, std::uint32_t writeSize);
  ~SKLEncodeBitStream() override;
  SKLEncodeBitStream(const SKLEncodeBitStream&) = delete;
  SKLEncodeBitStream& operator=(const SKLEncodeBitStream&) = delete;

  bool IsValid() const { return Bits.Buffer != nullptr; }

  // Appends the top `b` (1..32) bits of `a`; false when the destination
  // accepted fewer bytes than offered.
  bool PutBits(std::uint32_t a, int b);
  // Pads the last word with zero bits and writes out the buffer.
  bool FlushBits();

  EKURABitWriter Bits;  // BitCount, BitRegister, WriteSize, BytesUsed, Buffer (owned)
  OSystem::SOutputStream* Destination;  // not owned

private:
  bool WriteOut(const std::uint8_t* bytes, std::uint32_t count);
};

}  // namespace EKURA

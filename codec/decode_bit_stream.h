// The newer generation's bit input: 32-bit big-endian words read from any
// input stream, a final partial word zero-padded.
#pragma once

#include <cstdint>

#include "codec/bit_reader.h"
#include "core/object.h"
#include "files/streams.h"

namespace EKURA {

// The register and its word buffer (BitCount, BitRegister, ReadSize,
// BytesLeft, Buffer, ReadPointer) come from EKURABitReader; the decode
// contexts read them and take bits with TakeBits.
class SKLDecodeBitStream : public OSLObject, public EKURABitReader<SKLDecodeBitStream> {
  OSL_DECLARE_CLASS()
public:
  // `readSize` bytes are asked of `source` per refill (the archive uses
  // 65536); it is rounded up to a multiple of 4.
  SKLDecodeBitStream(OSystem::SInputStream* source, std::uint32_t readSize)
      : EKURABitReader(readSize), Source(source) {}

  bool IsValid() const { return Buffer != nullptr; }

  // Loads the next word when the register is empty; false at the end of the
  // input (the register is then left as it was).
  bool FillBitRegister() { return BitCount != 0 || LoadWord(); }

  OSystem::SInputStream* Source;  // not owned

private:
  friend class EKURABitReader<SKLDecodeBitStream>;
  // The bit reader's source. Input streams may deliver short counts at any
  // time; the reader reads on until its buffer is full or this returns 0.
  std::uint32_t ReadMore(std::uint8_t* destination, std::uint32_t count) {
    return Source ? Source->Read(destination, count) : 0;
  }
};

}  // namespace EKURA

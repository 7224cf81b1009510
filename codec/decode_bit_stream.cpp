#include "codec/decode_bit_stream.h"

#include "core/heap.h"

namespace EKURA {

OSL_IMPLEMENT_CLASS(SKLDecodeBitStream, OSLObject, "EKURA::SKLDecodeBitStream")

SKLDecodeBitStream::SKLDecodeBitStream(OSystem::SInputStream* source, std::uint32_t readSize)
    : ReadSize(readSize == 0 ? 4 : (readSize + 3u) & ~3u),
      Buffer(static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, ReadSize, 0))),
      ReadPointer(Buffer),
      Source(source) {}

SKLDecodeBitStream::~SKLDecodeBitStream() { oslHeapFree(nullptr, Buffer, 0); }

// Input streams may deliver short counts at any time, so a refill reads
// until the buffer is full or the source reports its end; only the last
// word of the input is ever padded.
bool SKLDecodeBitStream::FillBitRegister() {
  if (BitCount != 0) return true;
  if (!Buffer) return false;
  if (BytesLeft <= 0) {
    std::uint32_t got = 0;
    while (Source && got < ReadSize) {
      std::uint32_t n = Source->Read(Buffer + got, ReadSize - got);
      if (n == 0) break;
      got += n > ReadSize - got ? ReadSize - got : n;
    }
    if (got == 0) return false;
    ReadPointer = Buffer;
    BytesLeft = static_cast<std::int32_t>(got);
  }
  if (BytesLeft & 3) {
    std::uint8_t* end = Buffer + (ReadPointer - Buffer) + BytesLeft;
    while (BytesLeft & 3) {
      *end++ = 0;
      ++BytesLeft;
    }
  }
  const std::uint8_t* p = ReadPointer;
  BitRegister = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
  ReadPointer += 4;
  BytesLeft -= 4;
  BitCount = 32;
  return true;
}

}  // namespace EKURA

/*
 * Implements the newer bit output. The constructor sizes and allocates the word buffer. PutBits
 * and FlushBits hand that buffer to EKURABitWriter with WriteOut as its sink. A write counts as
 * failed when the stream accepts fewer bytes than offered.
 */
#include "codec/encode_bit_stream.h"

#include "core/heap.h"

namespace EKURA {

OSL_IMPLEMENT_CLASS(SKLEncodeBitStream, OSLObject, "EKURA::SKLEncodeBitStream")

SKLEncodeBitStream::SKLEncodeBitStream(OSystem::SOutputStream* destination, std::uint32_t writeSize)
    : Destination(destination) {
  // Zero becomes 4; other sizes round up to whole words, e.g. 16385 becomes 16388.
  Bits.WriteSize = writeSize == 0 ? 4 : (writeSize + 3u) & ~3u;
  // An allocation failure leaves Buffer null; IsValid is then false and both calls return false.
  Bits.Buffer = static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, Bits.WriteSize, 0));
}

SKLEncodeBitStream::~SKLEncodeBitStream() { oslHeapFree(nullptr, Bits.Buffer, 0); }

bool SKLEncodeBitStream::WriteOut(const std::uint8_t* bytes, std::uint32_t count) {
  return Destination && Destination->Write(bytes, count) >= count;
}

bool SKLEncodeBitStream::PutBits(std::uint32_t a, int b) {
  if (!Bits.Buffer) return false;
  return Bits.PutBits(a, b, [this](const std::uint8_t* p, std::uint32_t n) { return WriteOut(p, n); });
}

bool SKLEncodeBitStream::FlushBits() {
  if (!Bits.Buffer) return false;
  return Bits.FlushBits([this](const std::uint8_t* p, std::uint32_t n) { return WriteOut(p, n); });
}

}  // namespace EKURA

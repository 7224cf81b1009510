// The newer decode contexts: input streams whose Read decodes. The KURA
// level holds the bit stream and the arithmetic decoder (which supplies up
// to 255 zero bits past the end of the input over a stream's life); the
// VUZER-I level adds the model and is read through Read.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/decode_bit_stream.h"
#include "codec/vuzer_state.h"
#include "files/streams.h"

namespace EKURA {

class SKLAbstractDecodeContext : public OSystem::SInputStream {
  OSL_DECLARE_CLASS()
};

class SKLKURADecodeContext : public SKLAbstractDecodeContext {
  OSL_DECLARE_CLASS()
public:
  // More zero bits than this past the end of the input fail the stream.
  static constexpr std::uint32_t MaxPaddingBits = 255;

  explicit SKLKURADecodeContext(SKLDecodeBitStream* bitStream) : BitStream(bitStream) {}

  // Value = the first 32 bits of the stream (fewer, right-aligned, when the
  // input ends early); Range = 0xFFFF.
  void InitArithmeticDecoder();
  // The index of the decoded entry of `model`, or -1.
  int DecodeIndex(EKURASymbolModel& model);

  SKLDecodeBitStream* BitStream;  // not owned
  std::uint32_t ValueRegister = 0;
  std::uint32_t RangeRegister = 0xFFFF;
  std::uint32_t PaddingBits = 0;

private:
  // Renormalises by n bits that lie past the end of the input; false once
  // the stream has had more than MaxPaddingBits of them.
  bool TakeBitsPastTheEnd(int n);
};

}  // namespace EKURA

class SKLVUZERDecodeContext : public EKURA::SKLKURADecodeContext {
  OSL_DECLARE_CLASS()
public:
  explicit SKLVUZERDecodeContext(EKURA::SKLDecodeBitStream* bitStream) : SKLKURADecodeContext(bitStream) {}

  // Prepares a new stream; false when the model cannot be allocated.
  bool InitVUZERDecoding();
  std::uint32_t DecodeVUZER(void* destination, std::uint32_t count);
  std::uint32_t Read(void* buffer, std::uint32_t count) override { return DecodeVUZER(buffer, count); }

  std::unique_ptr<VUZERState, VUZERStateDeleter> VUZER;
};

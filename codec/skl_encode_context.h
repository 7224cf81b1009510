// The newer encode contexts: output streams whose Write encodes into an
// SKLEncodeBitStream. FinishVUZER ends a stream; without it the last bits
// never reach the destination.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/arithmetic_encoder.h"
#include "codec/encode_bit_stream.h"
#include "codec/vuzer_context_cache.h"
#include "codec/vuzer_sequence_index.h"
#include "codec/vuzer_state.h"
#include "codec/vuzer_symbol_positions.h"
#include "files/streams.h"

namespace EKURA {

class SKLAbstractEncodeContext : public OSystem::SOutputStream {
  OSL_DECLARE_CLASS()
};

class SKLKURAEncodeContext : public SKLAbstractEncodeContext {
  OSL_DECLARE_CLASS()
public:
  explicit SKLKURAEncodeContext(SKLEncodeBitStream* bitStream) : BitStream(bitStream) { Coder.Start(); }

  SKLEncodeBitStream* BitStream;  // not owned
  EKURAArithmeticEncoder Coder{};
};

class SKLVUZEREncodeContext : public SKLKURAEncodeContext {
  OSL_DECLARE_CLASS()
public:
  explicit SKLVUZEREncodeContext(SKLEncodeBitStream* bitStream) : SKLKURAEncodeContext(bitStream) {}

  // `searchFlags`: 1 ring matches, 2 repeats (the archive passes 1). False
  // when the model tables cannot be allocated.
  bool InitVUZEREncoding(std::uint32_t searchFlags);
  std::uint32_t EncodeVUZER(const void* bytes, std::uint32_t count);
  std::uint32_t Write(const void* bytes, std::uint32_t count) override { return EncodeVUZER(bytes, count); }
  virtual bool FinishVUZER();

  std::unique_ptr<VUZERState, VUZERStateDeleter> VUZER;
  std::unique_ptr<VUZERSequenceIndex, VUZERSequenceIndexDeleter> SequenceIndex;  // the encoder's search shortcut
  std::unique_ptr<VUZERSymbolPositions, VUZERSymbolPositionsDeleter> SymbolPositions;  // and its lookup shortcuts
  std::unique_ptr<VUZERContextCache, VUZERContextCacheDeleter> ContextCache;
  std::uint32_t SearchFlags = 0;
};

}  // namespace EKURA

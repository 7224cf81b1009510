/*
 * Implements the newer VUZER-I encoder as an output stream. Write feeds bytes through
 * vuzer::Encode, which writes into the shared SKLEncodeBitStream rather than into this object.
 * InitVUZEREncoding must run before the first Write, and FinishVUZER after the last.
 */
#include "codec/skl_encode_context.h"

#include "codec/vuzer_encoder.h"

namespace EKURA {

OSL_IMPLEMENT_CLASS(SKLAbstractEncodeContext, OSystem::SOutputStream, "EKURA::SKLAbstractEncodeContext")
OSL_IMPLEMENT_CLASS(SKLKURAEncodeContext, SKLAbstractEncodeContext, "EKURA::SKLKURAEncodeContext")
OSL_IMPLEMENT_CLASS(SKLVUZEREncodeContext, SKLKURAEncodeContext, "EKURA::SKLVUZEREncodeContext")

bool SKLVUZEREncodeContext::InitVUZEREncoding(std::uint32_t searchFlags) {
  // A bit stream without a buffer fails the init before any tables are allocated.
  if (!BitStream || !BitStream->IsValid()) return false;
  if (!VUZER) VUZER.reset(vuzerCreateState());
  if (!SequenceIndex) SequenceIndex.reset(vuzerCreateSequenceIndex());
  if (!SymbolPositions) SymbolPositions.reset(vuzerCreateSymbolPositions());
  if (!ContextCache) ContextCache.reset(vuzerCreateContextCache());
  if (!VUZER || !SequenceIndex || !SymbolPositions || !ContextCache) return false;
  VUZER->Reset();
  SequenceIndex->Reset();
  SymbolPositions->Reset(*VUZER);
  ContextCache->Reset();
  // The coder is restarted for every stream, even though the constructor has already started it
  // once.
  Coder.Start();
  SearchFlags = searchFlags;
  return true;
}

std::uint32_t SKLVUZEREncodeContext::EncodeVUZER(const void* bytes, std::uint32_t count) {
  if (!VUZER || !SymbolPositions || !ContextCache || !BitStream) return 0;
  return vuzer::Encode(*VUZER, SequenceIndex.get(), *SymbolPositions, *ContextCache, Coder, *BitStream, SearchFlags, static_cast<const std::uint8_t*>(bytes), count);
}

bool SKLVUZEREncodeContext::FinishVUZER() {
  if (!VUZER || !BitStream) return false;
  // The coder's closing bits go to the bit stream; its own FlushBits is a separate call.
  return Coder.Finish(*BitStream);
}

}  // namespace EKURA

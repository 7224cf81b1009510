// The older encode context: a bit writer over a byte buffer that is emptied
// into a file object or into another context's encode operation (chaining:
// compress, then encipher), with two modes — VUZER-I compression and
// bit-shuffle enciphering. Every stream ends with the mode's finish call.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/arithmetic_encoder.h"
#include "codec/bshf_buffer.h"
#include "codec/vuzer_context_cache.h"
#include "codec/vuzer_sequence_index.h"
#include "codec/vuzer_state.h"
#include "codec/vuzer_symbol_positions.h"
#include "core/object.h"

class OSLFileObject;

class EKURAEncodeContext : public OSLObject {
  OSL_DECLARE_CLASS()
public:
  using EncodeOperation = std::uint32_t (EKURAEncodeContext::*)(const void* bytes, std::uint32_t count);
  using FinishOperation = bool (EKURAEncodeContext::*)();

  // `bufferSize` is rounded up to a multiple of 4 (the archive passes 16384).
  explicit EKURAEncodeContext(std::uint32_t bufferSize);
  ~EKURAEncodeContext() override;
  EKURAEncodeContext(const EKURAEncodeContext&) = delete;
  EKURAEncodeContext& operator=(const EKURAEncodeContext&) = delete;

  bool IsValid() const { return Bits.Buffer != nullptr; }

  void SetDestinationFile(OSLFileObject* file);
  void SetDestinationContext(EKURAEncodeContext* context);

  // Where full buffers go: the file's Write, the destination context's
  // current encode operation, or (neither set) a warning and 0.
  virtual std::uint32_t WriteNextData(const void* bytes, std::uint32_t count);

  // Appends the top `b` (1..32) bits of `a`; false when the destination
  // accepted fewer bytes than offered.
  bool PutBits(std::uint32_t a, int b);
  // Pads the last word with zero bits and writes out the buffer.
  bool FlushBits();

  // VUZER-I mode. `searchFlags`: 1 ring matches, 2 repeats (the archive
  // passes 1). False when the model tables cannot be allocated.
  bool InitVUZEREncoding(std::uint32_t searchFlags);
  std::uint32_t EncodeVUZER(const void* bytes, std::uint32_t count);
  bool FinishVUZER();

  // Cipher block mode; a null or empty pass phrase means the default one.
  bool InitCipherEncoding(const char* passPhrase);
  std::uint32_t EncodeCipherBlocks(const void* bytes, std::uint32_t count);
  bool FinishCipherBlocks();

  EKURABitWriter Bits;  // BitCount, BitRegister, WriteSize, BytesUsed, Buffer (owned)
  OSLFileObject* DestinationFile = nullptr;          // not owned
  EKURAEncodeContext* DestinationContext = nullptr;  // not owned
  EncodeOperation EncodeBytes = nullptr;
  FinishOperation FinishBytes = nullptr;
  EKURAArithmeticEncoder Coder{};
  std::unique_ptr<VUZERState, VUZERStateDeleter> VUZER;
  std::unique_ptr<VUZERSequenceIndex, VUZERSequenceIndexDeleter> SequenceIndex;  // the encoder's search shortcut
  std::unique_ptr<VUZERSymbolPositions, VUZERSymbolPositionsDeleter> SymbolPositions;  // and its lookup shortcuts
  std::unique_ptr<VUZERContextCache, VUZERContextCacheDeleter> ContextCache;
  std::uint32_t SearchFlags = 0;
  std::unique_ptr<EBshfBuffer> Cipher;
  std::uint32_t BlockFill = 0;

private:
  bool WriteOut(const std::uint8_t* bytes, std::uint32_t count);
  bool EncipherGathered();
};

// The older decode context: a byte buffer refilled from a file object or
// from another context's decoded output, a 32-bit bit register on top of
// it, and two decode modes — VUZER-I expansion and bit-shuffle deciphering.
// Two chained contexts decipher first and expand the result.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/bit_reader.h"
#include "codec/bshf_buffer.h"
#include "codec/vuzer_state.h"
#include "core/object.h"

class OSLFileObject;

// The bit register and its word buffer (BitCount, BitRegister, ReadSize,
// BytesLeft, Buffer, ReadPointer) come from EKURABitReader, fed by
// ReadNextData.
class EKURADecodeContext : public OSLObject, public EKURABitReader<EKURADecodeContext> {
  OSL_DECLARE_CLASS()
public:
  using DecodeOperation = std::uint32_t (EKURADecodeContext::*)(void* destination, std::uint32_t count);

  // `bufferSize` is rounded up to a multiple of 4 (the archive passes 65536).
  explicit EKURADecodeContext(std::uint32_t bufferSize) : EKURABitReader(bufferSize) {}
  EKURADecodeContext(const EKURADecodeContext&) = delete;
  EKURADecodeContext& operator=(const EKURADecodeContext&) = delete;

  // False when the buffer could not be allocated; nothing then decodes.
  bool IsValid() const { return Buffer != nullptr; }

  void SetSourceFile(OSLFileObject* file);
  void SetSourceContext(EKURADecodeContext* context);

  // Raw input: the file's Read, the source context's current decode
  // operation, or (neither set) a warning and 0. Derived classes may feed
  // the context from elsewhere.
  virtual std::uint32_t ReadNextData(void* destination, std::uint32_t count);

  // The next n (1..32) bits, the first read most significant; 0 when the
  // input ends (the register is then left as it was).
  std::uint32_t ReadBits(int n);

  // VUZER-I mode. False when the model tables cannot be allocated.
  bool InitVUZERDecoding();
  std::uint32_t DecodeVUZER(void* destination, std::uint32_t count);

  // Cipher block mode; a null or empty pass phrase means the default one.
  // False when the cipher cannot be allocated.
  bool InitCipherDecoding(const char* passPhrase);
  std::uint32_t DecodeCipherBlocks(void* destination, std::uint32_t count);

  // The arithmetic decoding step (older generation): the index of the
  // decoded entry of `model`, or -1. Needs a non-empty bit register (or a
  // successful refill) at its start, and fails when a renormalisation bit
  // lies past the end of the input.
  int DecodeIndex(EKURASymbolModel& model);

  OSLFileObject* SourceFile = nullptr;          // not owned
  EKURADecodeContext* SourceContext = nullptr;  // not owned
  DecodeOperation DecodeBytes = nullptr;
  std::uint32_t ValueRegister = 0;
  std::uint32_t RangeRegister = 0xFFFF;
  std::unique_ptr<VUZERState, VUZERStateDeleter> VUZER;
  std::unique_ptr<EBshfBuffer> Cipher;
  std::uint32_t BlockPosition = EBshfBuffer::BlockSize;

private:
  friend class EKURABitReader<EKURADecodeContext>;
  // The bit reader's source.
  std::uint32_t ReadMore(std::uint8_t* destination, std::uint32_t count) { return ReadNextData(destination, count); }
  // Takes n (0..32) bits; a short take fails and leaves the register as it
  // was at the call.
  bool TakeBitsOrNone(int n, std::uint32_t* bits);
};

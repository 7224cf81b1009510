#include "codec/decode_context.h"

#include <cstring>

#include "codec/cipher_key.h"
#include "codec/file_access.h"
#include "codec/trace.h"
#include "codec/vuzer_decoder.h"
#include "core/heap.h"

OSL_IMPLEMENT_CLASS(EKURADecodeContext, OSLObject, "EKURADecodeContext")

namespace {

constexpr char ReadNextDataWarning[] = "警告：ReadNextData 関数がオーバーライドされていません。\n";

std::uint32_t LoadBE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

int HighestBit(std::uint32_t v) { return 31 - __builtin_clz(v); }

}  // namespace

EKURADecodeContext::EKURADecodeContext(std::uint32_t bufferSize)
    : ReadSize((bufferSize + 3u) & ~3u),
      Buffer(static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, ReadSize ? ReadSize : 4, 0))),
      ReadPointer(Buffer) {
  if (ReadSize == 0) ReadSize = 4;
}

EKURADecodeContext::~EKURADecodeContext() { oslHeapFree(nullptr, Buffer, 0); }

void EKURADecodeContext::SetSourceFile(OSLFileObject* file) {
  SourceFile = file;
  SourceContext = nullptr;
}

void EKURADecodeContext::SetSourceContext(EKURADecodeContext* context) {
  SourceContext = context;
  SourceFile = nullptr;
}

std::uint32_t EKURADecodeContext::ReadNextData(void* destination, std::uint32_t count) {
  if (SourceFile) return ekuraReadFile(SourceFile, destination, count);
  if (SourceContext) {
    if (!SourceContext->DecodeBytes) return 0;
    return (SourceContext->*(SourceContext->DecodeBytes))(destination, count);
  }
  ekuraTrace(ReadNextDataWarning);
  return 0;
}

// Loads the next big-endian word into the register. A short read is
// completed by further reads until the buffer is full or the source ends;
// a final partial word reads as if zero-padded.
bool EKURADecodeContext::FillBitRegister() {
  if (!Buffer) return false;
  if (BytesLeft <= 0) {
    std::uint32_t got = 0;
    while (got < ReadSize) {
      std::uint32_t n = ReadNextData(Buffer + got, ReadSize - got);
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
  BitRegister = LoadBE32(ReadPointer);
  ReadPointer += 4;
  BytesLeft -= 4;
  BitCount = 32;
  return true;
}

// Takes n (0..32) bits, refilling as needed; on failure the register is
// left as it was at the call.
bool EKURADecodeContext::TakeBits(int n, std::uint32_t* bits) {
  const std::int32_t savedCount = BitCount;
  const std::uint32_t savedRegister = BitRegister;
  std::uint32_t result = 0;
  while (n > 0) {
    if (BitCount == 0 && !FillBitRegister()) {
      BitCount = savedCount;
      BitRegister = savedRegister;
      return false;
    }
    const int k = n < BitCount ? n : BitCount;
    if (k == 32) {
      result = BitRegister;
      BitRegister = 0;
    } else {
      result = (result << k) | (BitRegister >> (32 - k));
      BitRegister <<= k;
    }
    BitCount -= k;
    n -= k;
  }
  *bits = result;
  return true;
}

std::uint32_t EKURADecodeContext::ReadBits(int n) {
  std::uint32_t bits = 0;
  return TakeBits(n, &bits) ? bits : 0;
}

int EKURADecodeContext::DecodeIndex(EKURASymbolModel& model) {
  const std::uint32_t total = model.TotalCount;
  const std::uint32_t range = RangeRegister;
  if (range == 0 || total == 0) return -1;
  std::uint32_t acc = (ValueRegister * total) / range;
  if (BitCount == 0 && !FillBitRegister()) return -1;

  std::uint32_t cum = 0;
  std::uint32_t i = 0;
  while (acc >= model.Symbols[i].Occurrence) {
    acc -= model.Symbols[i].Occurrence;
    cum += model.Symbols[i].Occurrence;
    if (++i >= model.SymbolCount) return -1;
  }
  std::uint32_t newRange = (range * model.Symbols[i].Occurrence) / total;
  const std::uint32_t product = range * cum;
  const std::uint32_t low = product / total + (product % total != 0 ? 1 : 0);
  std::uint32_t value = ValueRegister - low;
  if (newRange == 0 || newRange > 0xFFFF) return -1;

  const int shift = 15 - HighestBit(newRange);
  if (shift > 0) {
    std::uint32_t bits;
    if (!TakeBits(shift, &bits)) return -1;
    value = (value << shift) | bits;
    newRange <<= shift;
  }
  RangeRegister = newRange;
  ValueRegister = value;
  return static_cast<int>(i);
}

bool EKURADecodeContext::InitVUZERDecoding() {
  if (!VUZER) VUZER.reset(vuzerCreateState());
  if (!VUZER) return false;
  VUZER->Reset();
  ValueRegister = ReadBits(32);
  RangeRegister = 0xFFFF;
  DecodeBytes = &EKURADecodeContext::DecodeVUZER;
  return true;
}

std::uint32_t EKURADecodeContext::DecodeVUZER(void* destination, std::uint32_t count) {
  if (!VUZER || !Buffer) return 0;
  return vuzer::Decode(*VUZER, *this, static_cast<std::uint8_t*>(destination), count);
}

bool EKURADecodeContext::InitCipherDecoding(const char* passPhrase) {
  if (!Cipher) Cipher.reset(new EBshfBuffer);
  if (!Cipher) return false;
  if (!ekuraPrepareCipherKey(Cipher->KeyText, passPhrase)) return false;
  Cipher->KeyOffset = 0;
  BlockPosition = EBshfBuffer::BlockSize;
  DecodeBytes = &EKURADecodeContext::DecodeCipherBlocks;
  return true;
}

std::uint32_t EKURADecodeContext::DecodeCipherBlocks(void* destination, std::uint32_t count) {
  if (!Cipher || !Buffer) return 0;
  auto* out = static_cast<std::uint8_t*>(destination);
  for (std::uint32_t i = 0; i < count;) {
    if (BlockPosition >= EBshfBuffer::BlockSize) {
      std::uint32_t gathered = 0;
      while (gathered < EBshfBuffer::BlockSize) {
        if (BytesLeft <= 0) {
          std::uint32_t n = ReadNextData(Buffer, ReadSize);
          if (n == 0) return i;  // the bytes of an unfinished block are dropped
          ReadPointer = Buffer;
          BytesLeft = static_cast<std::int32_t>(n > ReadSize ? ReadSize : n);
        }
        std::uint32_t take = EBshfBuffer::BlockSize - gathered;
        if (take > static_cast<std::uint32_t>(BytesLeft)) take = static_cast<std::uint32_t>(BytesLeft);
        std::memcpy(Cipher->InputBlock + gathered, ReadPointer, take);
        ReadPointer += take;
        BytesLeft -= static_cast<std::int32_t>(take);
        gathered += take;
      }
      Cipher->DecipherBlock();
      BlockPosition = 0;
    }
    std::uint32_t take = EBshfBuffer::BlockSize - BlockPosition;
    if (take > count - i) take = count - i;
    std::memcpy(out + i, Cipher->OutputBlock + BlockPosition, take);
    BlockPosition += take;
    i += take;
  }
  return count;
}

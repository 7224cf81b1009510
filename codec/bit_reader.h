// The bit input both decoder generations share (the older EKURADecodeContext
// and the newer EKURA::SKLDecodeBitStream): a byte buffer refilled from the
// generation's source, 32-bit big-endian words loaded from it into a
// left-aligned register, a final partial word zero-padded, and bits taken
// from the register's top. What the generations do when the input ends is
// theirs (the older fails the read, the newer pads with zero bits), so a
// short take is reported, not decided, here.
//
// `Input` derives from EKURABitReader<Input> and supplies
//   std::uint32_t ReadMore(std::uint8_t* destination, std::uint32_t count)
// which delivers up to `count` further bytes, 0 at the end of the source.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/heap.h"

template <class Input>
class EKURABitReader {
public:
  EKURABitReader(const EKURABitReader&) = delete;
  EKURABitReader& operator=(const EKURABitReader&) = delete;

  // Loads the next word into the register (whatever it held): BitCount =
  // 32. Reads more when the buffer is used up, until it is full again or
  // the source ends, so that only the input's last word is ever padded.
  // False at the end of the input, with the register left as it was.
  bool LoadWord() {
    if (BytesLeft > 0 && (BytesLeft & 3) == 0) {  // a whole word waits: the common case
      BitRegister = LoadBigEndian(ReadPointer);
      ReadPointer += 4;
      BytesLeft -= 4;
      BitCount = 32;
      return true;
    }
    return RefillAndLoadWord();
  }

  // Takes up to n (0..32) bits from the top of the register, loading words
  // as needed, and gives them right-aligned in *bits, the first taken most
  // significant. Returns how many it took: fewer than n only when the input
  // ended (those taken are gone from the register).
  int TakeBits(int n, std::uint32_t* bits) {
    if (n > 0 && n < 32 && n <= BitCount) {  // the register holds them all: the common case
      *bits = BitRegister >> (32 - n);
      BitRegister <<= n;
      BitCount -= n;
      return n;
    }
    std::uint32_t result = 0;
    int taken = 0;
    while (taken < n) {
      if (BitCount == 0 && !LoadWord()) break;
      const int k = n - taken < BitCount ? n - taken : BitCount;
      if (k == 32) {  // a whole register: no 32-bit value is shifted by 32
        result = BitRegister;
        BitRegister = 0;
      } else {
        result = (result << k) | (BitRegister >> (32 - k));
        BitRegister <<= k;
      }
      BitCount -= k;
      taken += k;
    }
    *bits = result;
    return taken;
  }

  std::int32_t BitCount = 0;      // unread bits in BitRegister (0..32)
  std::uint32_t BitRegister = 0;  // the unread bits, left-aligned
  std::uint32_t ReadSize;         // bytes asked of the source per refill, a multiple of 4
  std::int32_t BytesLeft = 0;     // unread bytes in Buffer
  std::uint8_t* Buffer;           // owned, runtime heap; null when it could not be had
  const std::uint8_t* ReadPointer;

protected:
  // `readSize` is rounded up to a multiple of 4 (4 when that is 0).
  explicit EKURABitReader(std::uint32_t readSize)
      : ReadSize(((readSize + 3u) & ~3u) ? ((readSize + 3u) & ~3u) : 4u),
        Buffer(static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, ReadSize, 0))),
        ReadPointer(Buffer) {}
  ~EKURABitReader() { oslHeapFree(nullptr, Buffer, 0); }

private:
  static std::uint32_t LoadBigEndian(const std::uint8_t* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    return word;
  }

  // The buffer is used up, or ends in a partial word: once per refill, so
  // kept out of the callers' loops.
  [[gnu::noinline]] bool RefillAndLoadWord() {
    if (!Buffer) return false;
    if (BytesLeft <= 0) {
      std::uint32_t got = 0;
      while (got < ReadSize) {
        const std::uint32_t n = static_cast<Input&>(*this).ReadMore(Buffer + got, ReadSize - got);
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
    BitRegister = LoadBigEndian(ReadPointer);
    ReadPointer += 4;
    BytesLeft -= 4;
    BitCount = 32;
    return true;
  }
};

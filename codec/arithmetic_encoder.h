// The encoding side of the VUZER-I arithmetic code, shared by both encoder
// generations. A `Sink` supplies
//   bool PutBits(std::uint32_t a, int b)  -> appends the top b (1..32) bits of a
//   bool FlushBits()                      -> pads the last word and writes everything out
// both false when the destination accepted fewer bytes than offered.
#pragma once

#include <cstdint>

#include "codec/symbol_model.h"

// Gathers bits for a sink and hands them on 32 at a time; the bits reach
// the sink in the same order as if put one group at a time.
template <class Sink>
struct BitBatch {
  Sink& Target;
  std::uint64_t Bits = 0;  // the low `Count` bits wait, the oldest highest
  int Count = 0;           // below 32 between calls

  // Appends the low `n` (1..16) bits of `v`.
  bool Put(std::uint32_t v, int n) {
    Bits = (Bits << n) | v;
    Count += n;
    if (Count < 32) return true;
    Count -= 32;
    return Target.PutBits(static_cast<std::uint32_t>(Bits >> Count), 32);
  }
  bool Flush() {
    if (Count == 0) return true;
    const std::uint32_t top = static_cast<std::uint32_t>(Bits << (32 - Count));
    return Target.PutBits(top, Count);
  }
};

struct EKURAArithmeticEncoder {
  std::uint32_t LowRegister;    // 16 significant bits plus a carry bit
  std::uint32_t RangeRegister;
  std::uint32_t HighRegister;   // 16 bits not yet settled, plus a carry bit
  std::int32_t PendingBits;     // -1: nothing outstanding; n >= 0: a 0 and n 1s outstanding

  void Start() {
    LowRegister = 0;
    RangeRegister = 0xFFFF;
    HighRegister = 0;
    PendingBits = -1;
  }

  // Puts the low n (0..32) bits of v, most significant first.
  template <class Sink>
  static bool PutLowBits(Sink& sink, std::uint32_t v, int n) {
    if (n <= 0) return true;
    return sink.PutBits(n == 32 ? v : v << (32 - n), n);
  }

  template <class Sink>
  static bool PutOnes(Sink& sink, std::int32_t n) {
    for (; n > 0; n -= 16)
      if (!PutLowBits(sink, 0xFFFF, n < 16 ? n : 16)) return false;
    return true;
  }

  template <class Sink>
  static bool PutZeros(Sink& sink, std::int32_t n) {
    for (; n > 0; n -= 16)
      if (!PutLowBits(sink, 0, n < 16 ? n : 16)) return false;
    return true;
  }

  // Codes entry `index` of `model`, `cum` being the sum of the counts in
  // front of it (mod 65536), then counts it up.
  template <class Sink>
  bool EncodeIndex(Sink& sink, EKURASymbolModel& model, std::uint32_t index, std::uint32_t cum) {
    if (!EncodeRange(sink, model.TotalCount, cum, model.Symbols[index].Occurrence)) return false;
    model.CountUp(index);
    return true;
  }

  // Codes the interval [cum, cum + count) of `total` without touching a
  // model.
  template <class Sink>
  bool EncodeRange(Sink& sink, std::uint32_t total, std::uint32_t cum, std::uint32_t count) {
    const std::uint32_t range = RangeRegister;
    LowRegister += (cum * range + total - 1) / total;
    RangeRegister = (range * count) / total;

    // The bits settled by this step are gathered here and handed on once.
    BitBatch<Sink> out{sink};
    if (LowRegister & 0x10000) {
      // The carry reaches the unsettled bits; past them it turns the
      // outstanding 0 1...1 into 1 0...0.
      HighRegister += 1;
      if (HighRegister & 0x10000) {
        if (!out.Put(1, 1)) return false;
        PendingBits -= 1;
        for (; PendingBits > 0; PendingBits -= PendingBits < 16 ? PendingBits : 16)
          if (!out.Put(0, PendingBits < 16 ? PendingBits : 16)) return false;
        HighRegister &= 0xFFFF;
      }
      LowRegister &= 0xFFFF;
    }

    while (!(RangeRegister & 0x8000)) {
      const std::uint32_t settled = (HighRegister >> 15) & 1;
      HighRegister = (HighRegister << 1) + ((LowRegister >> 15) & 1);
      LowRegister <<= 1;
      RangeRegister <<= 1;
      if (settled) {
        PendingBits += 1;
        continue;
      }
      if (PendingBits >= 0) {
        if (!out.Put(0, 1)) return false;
        for (std::int32_t n = PendingBits; n > 0; n -= 16)
          if (!out.Put(0xFFFFu >> (n < 16 ? 16 - n : 0), n < 16 ? n : 16)) return false;
      }
      PendingBits = 0;
    }
    LowRegister &= 0xFFFF;
    HighRegister &= 0xFFFF;
    return out.Flush();
  }

  // `symbol` must be in the model.
  template <class Sink>
  bool EncodeSymbol(Sink& sink, EKURASymbolModel& model, int symbol) {
    std::uint32_t cum = 0;
    const int index = model.FindSymbol(symbol, &cum);
    if (index < 0) return false;
    return EncodeIndex(sink, model, static_cast<std::uint32_t>(index), cum);
  }

  // Settles the outstanding bits, puts both registers and flushes. There is
  // no end marker here: readers know the expanded size.
  template <class Sink>
  bool Finish(Sink& sink) {
    if (PendingBits >= 0) {
      if (!PutLowBits(sink, 0, 1) || !PutOnes(sink, PendingBits)) return false;
    }
    PendingBits = -1;
    return PutLowBits(sink, HighRegister, 16) && PutLowBits(sink, LowRegister, 16) && sink.FlushBits();
  }
};

// The encoder's cost estimate of `symbol` in `model` (which must hold it).
inline std::uint32_t ekuraSymbolBits(const EKURASymbolModel& model, int symbol) {
  const int index = model.IndexOf(symbol);
  return index < 0 ? 32 : model.IndexBits(index);
}

// Appends bits to a word buffer that `write` empties when full (the part
// both encoder generations share). Bits wait right-aligned in `Register`.
struct EKURABitWriter {
  std::int32_t BitCount = 0;
  std::uint32_t BitRegister = 0;
  std::uint32_t WriteSize;
  std::uint32_t BytesUsed = 0;
  std::uint8_t* Buffer = nullptr;

  void StoreWord(std::uint32_t w) {
    std::uint8_t* p = Buffer + BytesUsed;
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
    BytesUsed += 4;
  }

  // `write(bytes, n)` returns true when all n were accepted.
  template <class Write>
  bool PutBits(std::uint32_t a, int b, Write&& write) {
    while (b > 0) {
      const int c = BitCount;
      if (b + c < 32) {
        BitRegister = (BitRegister << b) + (a >> (32 - b));
        BitCount += b;
        return true;
      }
      const int take = 32 - c;
      const std::uint32_t word = c == 0 ? a : (BitRegister << take) | (a >> c);
      a = take == 32 ? 0 : a << take;
      StoreWord(word);
      BitRegister = 0;
      BitCount = 0;
      if (BytesUsed >= WriteSize) {
        // Emptied whether or not the bytes were taken: the encoder goes on
        // to its finish after a refusal, and a full buffer must not grow.
        const std::uint32_t n = BytesUsed;
        BytesUsed = 0;
        if (!write(Buffer, n)) return false;
      }
      b -= take;
    }
    return true;
  }

  template <class Write>
  bool FlushBits(Write&& write) {
    if (BitCount > 0) {
      StoreWord(BitRegister << (32 - BitCount));
      BitRegister = 0;
      BitCount = 0;
    }
    const std::uint32_t n = BytesUsed;
    BytesUsed = 0;
    return n == 0 || write(Buffer, n);
  }
};

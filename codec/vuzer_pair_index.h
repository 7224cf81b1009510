// The VUZER-I encoder's index of byte pairs, which finds the same ring
// candidate as a scan of the whole position ring while looking only at
// occurrences that can match.
//
// A ring candidate of length 1 or more for last byte d and next input byte
// x is an occurrence of d, among d's latest 255, still in the window and
// followed by x. The index chains the occurrences of every pair (d, x)
// newest first, so a search walks exactly those, in the ring's rank order.
// Ring entries whose window position was overwritten since only ever repeat
// newer entries (same position, so the same candidate at a higher rank) or
// end the ring scan; neither can win. The one exception is the zero ring
// before 256 zeros were written: it still holds the initial positions,
// which are no occurrences, so the encoder scans that ring in full.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/vuzer_state.h"

struct VUZERPairIndex {
  static constexpr std::uint64_t None = 0;

  // Times count emitted bytes from 1; byte i of the stream has time i + 1
  // and window position i mod 65536.
  std::uint64_t Written;
  std::uint32_t Occurrences[256];          // occurrences of each byte value so far
  // Per window position, kept together so that a step along a chain
  // touches one place.
  struct Slot {
    std::uint64_t PreviousPair;  // time of the previous pair equal to the one starting here
    std::uint32_t Ordinal;       // which occurrence of its byte this position holds
    std::uint32_t Unused;
  };
  Slot Slots[VUZERState::WindowSize];
  std::uint64_t LatestPair[256 * 256];     // [d * 256 + x]: time of the latest d followed by x
  std::uint8_t PreviousByte;

  void Reset() { std::memset(this, 0, sizeof *this); }

  void Record(std::uint8_t b) {
    const std::uint64_t i = Written;
    Slots[i & VUZERState::WindowMask].Ordinal = ++Occurrences[b];
    if (i > 0) {
      const std::uint32_t key = PreviousByte * 256u + b;
      Slots[(i - 1) & VUZERState::WindowMask].PreviousPair = LatestPair[key];
      LatestPair[key] = i;  // the time of byte i - 1
    }
    PreviousByte = b;
    Written = i + 1;
  }

  // True when the zero ring must be scanned in full (see above).
  bool NeedsFullScan(std::uint8_t d) const { return d == 0 && Occurrences[0] < 256; }

  // The longest candidate after an occurrence of `d` (the last output byte)
  // for `in`, at most `limit` bytes, the lowest rank winning ties.
  std::uint32_t FindMatch(const VUZERState& st, std::uint8_t d, const std::uint8_t* in, std::uint32_t limit,
                          std::uint32_t* rank) const {
    std::uint32_t best = 0;
    for (std::uint64_t v = LatestPair[d * 256u + in[0]]; v != None;) {
      const std::uint64_t t = v - 1;  // index of the d
      if (Written - t > VUZERState::WindowSize) break;  // its position was written over
      const std::uint32_t p = static_cast<std::uint32_t>(t & VUZERState::WindowMask);
      const Slot& slot = Slots[p];
      const std::uint32_t r = Occurrences[d] - slot.Ordinal + 1;
      if (r > VUZERState::MaxMatchRank) break;
      std::uint32_t maxLength = (st.WindowPosition - p - 1) & VUZERState::WindowMask;
      if (maxLength > limit) maxLength = limit;
      const std::uint32_t from = p + 1;
      if (maxLength > best && in[best] == st.HistoryWindow[(from + best) & VUZERState::WindowMask]) {
        std::uint32_t n = 0;
        while (n < maxLength && in[n] == st.HistoryWindow[(from + n) & VUZERState::WindowMask]) ++n;
        if (n > best) {
          best = n;
          *rank = r;
          if (best == limit) break;
        }
      }
      v = slot.PreviousPair;
    }
    return best;
  }
};

VUZERPairIndex* vuzerCreatePairIndex();
void vuzerDestroyPairIndex(VUZERPairIndex* index);
struct VUZERPairIndexDeleter {
  void operator()(VUZERPairIndex* index) const { vuzerDestroyPairIndex(index); }
};

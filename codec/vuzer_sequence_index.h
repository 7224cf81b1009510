// The VUZER-I encoder's index of byte sequences, which finds the same ring
// candidate as a scan of the whole position ring while looking only at
// occurrences that can match.
//
// The encoder uses a ring candidate only when it is 2 bytes or longer: an
// occurrence of the last byte d, among d's latest 255, still in the window
// and followed by the next input bytes. The index chains the occurrences of
// every 4-byte and every 3-byte sequence (hashed; the walks check the
// bytes) newest first, so a search visits candidates in the ring's rank
// order: the 4-byte chain holds every candidate of 3 bytes or more, and
// when there is none, the first candidate on the 3-byte chain is the
// lowest-ranked one of 2 bytes.
// Ring entries whose window position was overwritten since only ever repeat
// newer entries (same position, so the same candidate at a higher rank) or
// end the ring scan; neither can win. The one exception is the zero ring
// before 256 zeros were written: it still holds the initial positions,
// which are no occurrences, so the encoder scans that ring in full.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/vuzer_state.h"

struct VUZERSequenceIndex {
  static constexpr std::uint32_t None = 0;
  static constexpr int HashBits = 17;
  // Times are 32 bits; before they run out, every time is moved down so
  // that the window's start stays near the bottom. A multiple of the
  // window size.
  static constexpr std::uint32_t RebaseAt = 0xC0000000u;

  // Times count emitted bytes from 1: the byte written when `Written` was
  // i has time i + 1 and window position i mod 65536. Per window position:
  // the time of the previous 3-byte and 4-byte sequence of the same bucket
  // (in arrays of their own, so that a walk along one chain touches only
  // its links), and which occurrence of its byte value the position holds
  // (modulo 65536: occurrences of one value inside the window never differ
  // by more).
  std::uint32_t Written;
  std::uint32_t Recent;            // the last four bytes, the most recent lowest
  std::uint32_t Occurrences[256];  // occurrences of each byte value so far
  std::uint32_t PreviousTriple[VUZERState::WindowSize];
  std::uint32_t PreviousQuad[VUZERState::WindowSize];
  std::uint16_t Ordinal[VUZERState::WindowSize];
  std::uint32_t LatestTriple[1u << HashBits];  // per bucket: time of its latest 3-byte sequence
  std::uint32_t LatestQuad[1u << HashBits];    // per bucket: time of its latest 4-byte sequence
  bool ZerosSeen;                              // 256 zeros were written: their ring holds no initial positions

  void Reset() { std::memset(this, 0, sizeof *this); }

  static std::uint32_t Bucket(std::uint32_t bytes) { return (bytes * 2654435761u) >> (32 - HashBits); }

  void Record(std::uint8_t b) {
    if (Written >= RebaseAt) Rebase();
    const std::uint32_t i = Written;
    Ordinal[i & VUZERState::WindowMask] = static_cast<std::uint16_t>(++Occurrences[b]);
    if (b == 0 && Occurrences[0] >= 256) ZerosSeen = true;
    Recent = (Recent << 8) | b;
    if (i >= 2) {  // byte i - 2 now starts a whole 3-byte sequence
      const std::uint32_t bucket = Bucket(Recent & 0xFFFFFF);
      PreviousTriple[(i - 2) & VUZERState::WindowMask] = LatestTriple[bucket];
      LatestTriple[bucket] = i - 1;  // the time of byte i - 2
    }
    if (i >= 3) {  // and byte i - 3 a 4-byte one
      const std::uint32_t bucket = Bucket(Recent);
      PreviousQuad[(i - 3) & VUZERState::WindowMask] = LatestQuad[bucket];
      LatestQuad[bucket] = i - 2;
    }
    Written = i + 1;
  }

  // True when the zero ring must be scanned in full (see above).
  bool NeedsFullScan(std::uint8_t d) const { return d == 0 && !ZerosSeen; }

  // Asks for the chain heads that FindMatch will read for `d` and the 3
  // bytes at `in`, so that they are on their way while the current step is
  // coded.
  void Prefetch(std::uint8_t d, const std::uint8_t* in) const {
    __builtin_prefetch(&LatestQuad[Bucket(std::uint32_t(d) << 24 | std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2])]);
    __builtin_prefetch(&LatestTriple[Bucket(std::uint32_t(d) << 16 | std::uint32_t(in[0]) << 8 | in[1])]);
  }

  // The longest candidate of 2 bytes or more after an occurrence of `d`
  // (the last output byte) for `in` (`limit` >= 2 bytes), the lowest rank
  // winning ties; 0 when there is none.
  std::uint32_t FindMatch(const VUZERState& st, std::uint8_t d, const std::uint8_t* in, std::uint32_t limit,
                          std::uint32_t* rank) const {
    if (limit >= 3) {
      const std::uint32_t quad = std::uint32_t(d) << 24 | std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
      const std::uint32_t best = Walk(st, PreviousQuad, LatestQuad[Bucket(quad)], d, in, limit, 2, rank);
      if (best >= 3) return best;
    }
    const std::uint32_t triple = std::uint32_t(d) << 16 | std::uint32_t(in[0]) << 8 | in[1];
    return Walk(st, PreviousTriple, LatestTriple[Bucket(triple)], d, in, 2, 1, rank) >= 2 ? 2 : 0;
  }

private:
  // Follows one chain (links `previous`) from time `v`: the longest
  // candidate longer than `shortest` and at most `limit` bytes, lowest rank
  // first; `shortest` when none is longer.
  std::uint32_t Walk(const VUZERState& st, const std::uint32_t* previous, std::uint32_t v, std::uint8_t d,
                     const std::uint8_t* in, std::uint32_t limit, std::uint32_t shortest, std::uint32_t* rank) const {
    const std::uint8_t* window = st.HistoryWindow;
    const std::uint16_t occurrences = static_cast<std::uint16_t>(Occurrences[d]);
    std::uint32_t best = shortest;
    while (v != None) {
      const std::uint32_t t = v - 1;  // index of the first byte
      if (Written - t > VUZERState::WindowSize) break;  // its position was written over, and older ones too
      const std::uint32_t p = t & VUZERState::WindowMask;
      v = previous[p];
      if (window[p] != d) continue;  // another sequence of the bucket
      const std::uint32_t r = static_cast<std::uint16_t>(occurrences - Ordinal[p]) + 1u;
      if (r > VUZERState::MaxMatchRank) break;  // older occurrences of d rank even higher
      std::uint32_t maxLength = (st.WindowPosition - p - 1) & VUZERState::WindowMask;
      if (maxLength > limit) maxLength = limit;
      const std::uint32_t from = p + 1;
      if (maxLength <= best || in[best] != window[(from + best) & VUZERState::WindowMask]) continue;
      std::uint32_t n = 0;
      while (n < maxLength && in[n] == window[(from + n) & VUZERState::WindowMask]) ++n;
      if (n > best) {
        best = n;
        *rank = r;
        if (best == limit) break;  // no later rank can be longer
      }
    }
    return best;
  }

  // Moves every time down by whole windows (a time's window position must
  // not change) so that the window starts in the first two; times before it
  // become None.
  void Rebase() {
    const std::uint32_t shift = (Written - VUZERState::WindowSize - 1) & ~VUZERState::WindowMask;
    auto move = [shift](std::uint32_t& v) { v = v > shift ? v - shift : None; };
    for (auto& v : PreviousTriple) move(v);
    for (auto& v : PreviousQuad) move(v);
    for (auto& v : LatestTriple) move(v);
    for (auto& v : LatestQuad) move(v);
    Written -= shift;
  }
};

VUZERSequenceIndex* vuzerCreateSequenceIndex();
void vuzerDestroySequenceIndex(VUZERSequenceIndex* index);
struct VUZERSequenceIndexDeleter {
  void operator()(VUZERSequenceIndex* index) const { vuzerDestroySequenceIndex(index); }
};

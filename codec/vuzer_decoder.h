// The VUZER-I decoding loop, shared by both decoder generations. `Decoder`
// supplies the arithmetic decoding step:
//   int DecodeIndex(EKURASymbolModel&)  -> entry index, or -1 on failure
// which does not update the model.
#pragma once

#include <cstdint>

#include "codec/vuzer_state.h"

namespace vuzer {

template <class Decoder>
int DecodeSymbol(Decoder& decoder, EKURASymbolModel& model) {
  const int index = decoder.DecodeIndex(model);
  if (index < 0) return -1;
  const int symbol = model.Symbols[index].Symbol;
  model.CountUp(static_cast<std::uint32_t>(index));
  return symbol;
}

// Decodes up to `count` bytes into `destination`; fewer when the stream ends
// (end marker) or fails. State, including a match cut off by `count`,
// carries over to the next call.
template <class Decoder>
std::uint32_t Decode(VUZERState& st, Decoder& decoder, std::uint8_t* destination, std::uint32_t count) {
  if (st.EndOfStream || st.Failed) return 0;
  std::uint32_t done = 0;
  EKURASymbolModel& root = st.Tree.Root;
  while (done < count) {
    if (st.MatchLeft > 0) {
      std::uint32_t k = static_cast<std::uint32_t>(st.MatchLeft);
      if (k > count - done) k = count - done;
      st.MatchLeft -= static_cast<std::int32_t>(k);
      if (st.CopyPosition >= 0) {
        // Bytes are copied one at a time so that a copy overlapping the
        // write position repeats the bytes it has just written.
        std::uint32_t from = static_cast<std::uint32_t>(st.CopyPosition);
        for (std::uint32_t i = 0; i < k; ++i) {
          const std::uint8_t b = st.HistoryWindow[from];
          from = (from + 1) & VUZERState::WindowMask;
          st.Emit(b);
          destination[done++] = b;
        }
        st.CopyPosition = static_cast<std::int32_t>(from);
      } else {
        const std::uint8_t b = st.LastByte();
        for (std::uint32_t i = 0; i < k; ++i) {
          st.Emit(b);
          destination[done++] = b;
        }
      }
      continue;
    }

    int depth;
    EKURASymbolModel* m = st.ChooseContext(st.LastBytes, &depth);
    int index = decoder.DecodeIndex(*m);
    if (index < 0) return done;
    int s = m->Symbols[index].Symbol;
    m->CountUp(static_cast<std::uint32_t>(index));
    if (s == EKURASymbolModel::Escape && m != &root) {
      index = decoder.DecodeIndex(root);
      if (index < 0) return done;
      s = root.Symbols[index].Symbol;
      root.CountUp(static_cast<std::uint32_t>(index));
      if (s != EKURASymbolModel::Escape && !m->AppendSymbol(static_cast<std::int16_t>(s))) {
        st.Failed = true;  // the model is full: the stream is malformed
        return done;
      }
    }

    if (s != EKURASymbolModel::Escape) {
      const std::uint8_t b = static_cast<std::uint8_t>(s);
      st.Emit(b);
      destination[done++] = b;
      st.GrowTree(m, depth, b);
      continue;
    }

    // Escape to the root: a match, or the end marker.
    const int rank = DecodeSymbol(decoder, st.MatchRankModel);
    if (rank < 0) {
      st.EndOfStream = true;
      return done;
    }
    const int length = DecodeSymbol(decoder, rank == 0 ? st.RepeatLengthModel : st.MatchLengthModel);
    if (length < 0) return done;
    st.MatchLeft = length;
    st.CopyPosition = rank == 0 ? -1 : st.MatchStart(static_cast<std::uint32_t>(rank));
  }
  return done;
}

}  // namespace vuzer

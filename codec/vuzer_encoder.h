// The VUZER-I encoding loop, shared by both encoder generations: per step
// one literal, or one match (a copy after an earlier occurrence of the last
// byte, found through its position ring) or repeat of the last byte, chosen
// by estimated cost. It mirrors the decoding loop model for model.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/arithmetic_encoder.h"
#include "codec/vuzer_context_cache.h"
#include "codec/vuzer_sequence_index.h"
#include "codec/vuzer_state.h"
#include "codec/vuzer_symbol_positions.h"

namespace vuzer {

// SearchFlags bits.
constexpr std::uint32_t SearchRingMatches = 1;  // copies found through the position rings
constexpr std::uint32_t SearchRepeats = 2;      // repeats of the last byte (rank 0)

constexpr std::uint32_t Unlimited = 0xFFFFFFFFu;

inline void EmitIndexed(VUZERState& st, VUZERSequenceIndex* index, std::uint8_t b) {
  st.Emit(b);
  if (index) index->Record(b);
}

// The encoder's cost estimate of `symbol` in `model`, whose positions are
// `t` (SymbolBits).
inline std::uint32_t SymbolBits(const EKURASymbolModel& model, const VUZERSymbolPositions::Table& t, int symbol) {
  const int index = VUZERSymbolPositions::Find(t, symbol);
  return index < 0 ? 32 : model.IndexBits(index);
}

// Estimated bits for coding `bytes` as literals from the current tree,
// without changing any model; the first byte is coded in `first` (the
// current context's model). The caller only asks whether it reaches
// `bound`, and the sum never falls, so the walk stops once it does.
inline std::uint32_t LiteralCost(VUZERState& st, VUZERContextCache& contexts, VUZERSymbolPositions& positions,
                                 const EKURASymbolModel& first,
                                 const std::uint8_t* bytes, std::uint32_t length, std::uint32_t bound) {
  std::uint32_t history = st.LastBytes;
  std::uint32_t cost = 0;
  const EKURASymbolModel& root = st.Tree.Root;
  const VUZERSymbolPositions::Table& rootPositions = positions.Positions[VUZERSymbolPositions::RootModel];
  const EKURASymbolModel* m = &first;
  for (std::uint32_t i = 0; i < length && cost < bound; ++i) {
    if (i > 0) m = contexts.Choose(st, history);
    const VUZERSymbolPositions::Table& t = positions.Of(st, m);
    const int index = VUZERSymbolPositions::Find(t, bytes[i]);
    if (index >= 0)
      cost += m->IndexBits(index);
    else
      cost += SymbolBits(*m, t, EKURASymbolModel::Escape) + SymbolBits(root, rootPositions, bytes[i]);
    history = (history << 8) | bytes[i];
  }
  return cost;
}

// Codes `symbol` (which must be in `model`) and counts it up.
template <class Sink>
bool EncodeSymbol(EKURAArithmeticEncoder& coder, Sink& sink, EKURASymbolModel& model, VUZERSymbolPositions::Table& t,
                  int symbol) {
  const int index = VUZERSymbolPositions::Find(t, symbol);
  if (index < 0) return false;
  const std::uint32_t i = static_cast<std::uint32_t>(index);
  if (!coder.EncodeRange(sink, model.TotalCount, model.CountsBefore(i), model.Symbols[i].Occurrence)) return false;
  VUZERSymbolPositions::CountUp(t, model, i);
  return true;
}

// Longest copy after an earlier occurrence of the last byte; the lowest
// rank wins ties.
inline std::uint32_t FindRingMatch(const VUZERState& st, const std::uint8_t* in, std::uint32_t limit,
                                   std::uint32_t* rank) {
  const std::uint8_t d = st.LastByte();
  const VUZERPositionRing& ring = st.PositionRings[d];
  std::uint32_t best = 0;
  for (std::uint32_t r = 1; r <= VUZERState::MaxMatchRank; ++r) {
    const std::uint32_t p = ring.Positions[(ring.Next - r) & 0xFF];
    if (st.HistoryWindow[p] != d) break;  // overwritten since: older slots are too
    std::uint32_t maxLength = (st.WindowPosition - p - 1) & VUZERState::WindowMask;
    if (maxLength > limit) maxLength = limit;
    if (maxLength <= best) continue;
    const std::uint32_t from = p + 1;
    // Only a longer candidate counts: test the byte that would make it so first.
    if (in[best] != st.HistoryWindow[(from + best) & VUZERState::WindowMask]) continue;
    std::uint32_t n = 0;
    while (n < maxLength && in[n] == st.HistoryWindow[(from + n) & VUZERState::WindowMask]) ++n;
    if (n > best) {
      best = n;
      *rank = r;
      if (best == limit) break;  // no later rank can be longer
    }
  }
  return best;
}

// Encodes `count` bytes; returns how many were consumed (fewer only when
// the destination failed). `positions` and `contexts` must follow `st` from
// its Reset on; `index` may be null (every ring is then scanned in full).
template <class Sink>
std::uint32_t Encode(VUZERState& st, VUZERSequenceIndex* index, VUZERSymbolPositions& positions,
                     VUZERContextCache& contexts, EKURAArithmeticEncoder& coder, Sink& sink,
                     std::uint32_t searchFlags, const std::uint8_t* in, std::uint32_t count) {
  using Positions = VUZERSymbolPositions;
  EKURASymbolModel& root = st.Tree.Root;
  Positions::Table& rootPositions = positions.Positions[Positions::RootModel];
  Positions::Table& rankPositions = positions.Positions[Positions::MatchRankModel];
  std::uint32_t done = 0;
  while (done < count) {
    int depth = VUZERState::MaxDepth;  // only growth asks, and a complete tree does not grow
    EKURASymbolModel* m = contexts.Active ? contexts.Choose(st, st.LastBytes) : st.ChooseContext(st.LastBytes, &depth);
    Positions::Table& mPositions = positions.Of(st, m);
    // Both places are read once the search below is done.
    __builtin_prefetch(&mPositions[0]);
    __builtin_prefetch(&mPositions[in[done] + 1]);
    const std::uint8_t d = st.LastByte();
    const std::uint32_t rest = count - done;
    const std::uint32_t limit = rest < 256 ? rest : VUZERState::MaxMatchLength;

    std::uint32_t repeat = 0;
    if (searchFlags & SearchRepeats)
      while (repeat < limit && in[done + repeat] == d) ++repeat;
    std::uint32_t ringRank = 0;
    std::uint32_t ringLength = 0;
    if (searchFlags & SearchRingMatches) {
      if (!index || index->NeedsFullScan(d))
        ringLength = FindRingMatch(st, in + done, limit, &ringRank);
      else if (limit >= 2)  // shorter candidates are never used
        ringLength = index->FindMatch(st, d, in + done, limit, &ringRank);
    }

    if (ringLength >= 2 || repeat >= 2) {
      std::uint32_t escape = SymbolBits(*m, mPositions, EKURASymbolModel::Escape);
      if (m != &root) escape += SymbolBits(root, rootPositions, EKURASymbolModel::Escape);
      const std::uint32_t matchCost =
          ringLength >= 2
              ? SymbolBits(st.MatchRankModel, rankPositions, static_cast<int>(ringRank)) + escape +
                    SymbolBits(st.MatchLengthModel, positions.Positions[Positions::MatchLengthModel],
                               static_cast<int>(ringLength))
              : Unlimited;
      const std::uint32_t repeatCost =
          repeat >= 2 ? SymbolBits(st.MatchRankModel, rankPositions, 0) + escape +
                            SymbolBits(st.RepeatLengthModel, positions.Positions[Positions::RepeatLengthModel],
                                       static_cast<int>(repeat))
                      : Unlimited;
      std::uint32_t rank = ringRank;
      std::uint32_t length = ringLength;
      std::uint32_t cost = matchCost;
      if (matchCost >= repeatCost) {
        rank = 0;
        length = repeat;
        cost = repeatCost;
      }
      if (LiteralCost(st, contexts, positions, *m, in + done, length, cost) >= cost) {
        if (index && done + length + 3 <= count) index->Prefetch(in[done + length - 1], in + done + length);
        if (!EncodeSymbol(coder, sink, *m, mPositions, EKURASymbolModel::Escape)) return done;
        if (m != &root && !EncodeSymbol(coder, sink, root, rootPositions, EKURASymbolModel::Escape)) return done;
        if (!EncodeSymbol(coder, sink, st.MatchRankModel, rankPositions, static_cast<int>(rank))) return done;
        const bool coded =
            rank == 0 ? EncodeSymbol(coder, sink, st.RepeatLengthModel,
                                     positions.Positions[Positions::RepeatLengthModel], static_cast<int>(length))
                      : EncodeSymbol(coder, sink, st.MatchLengthModel,
                                     positions.Positions[Positions::MatchLengthModel], static_cast<int>(length));
        if (!coded) return done;
        for (std::uint32_t i = 0; i < length; ++i) EmitIndexed(st, index, in[done + i]);
        done += length;
        continue;
      }
    }

    const std::uint8_t b = in[done];
    if (index && done + 4 <= count) index->Prefetch(b, in + done + 1);
    EmitIndexed(st, index, b);
    if (Positions::Find(mPositions, b) >= 0) {
      if (!EncodeSymbol(coder, sink, *m, mPositions, b)) return done;
    } else {
      if (!EncodeSymbol(coder, sink, *m, mPositions, EKURASymbolModel::Escape) ||
          !EncodeSymbol(coder, sink, root, rootPositions, b))
        return done;
      m->AppendSymbol(b);
      Positions::Appended(mPositions, *m, b);
    }
    const std::uint32_t poolUsed = st.Tree.PoolUsed;
    st.GrowTree(m, depth, b);
    if (st.Tree.PoolUsed != poolUsed) {
      positions.Fill(1 + poolUsed, st.Tree.Pool[poolUsed]);
      contexts.Follow(st);
    }
    ++done;
  }
  return done;
}

}  // namespace vuzer

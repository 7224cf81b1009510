// The VUZER-I model shared by decoders and encoders of both generations:
// the order-0..4 context tree grown while coding, the 65,536-byte history
// window, one ring of recent window positions per byte value, and the three
// side models of matches.
#pragma once

#include <cstdint>

#include "codec/symbol_model.h"

struct VUZERContextTree {
  static constexpr std::uint32_t PoolSize = 2048;

  EKURASymbolModel Root;
  std::uint32_t PoolUsed;
  EKURASymbolModel Pool[PoolSize];
};

struct VUZERPositionRing {
  std::uint32_t Next;  // slot written next, 0..255
  std::uint32_t Positions[256];
};

struct VUZERState {
  static constexpr int MaxDepth = 4;
  static constexpr std::uint32_t WindowSize = 65536;
  static constexpr std::uint32_t WindowMask = WindowSize - 1;
  static constexpr std::uint32_t MaxMatchLength = 255;
  static constexpr std::uint32_t MaxMatchRank = 255;
  // Per depth 0..3: the context byte (the depth+1-th most recent output
  // byte) is shifted right by ContextShift to pick a link, and a link whose
  // count reaches GrowthThreshold gets a child model.
  static constexpr int ContextShift[MaxDepth] = {1, 3, 4, 5};
  static constexpr std::uint16_t GrowthThreshold[MaxDepth] = {1, 8, 16, 32};
  // A child starts with its parent's counts divided by 16 (zeros dropped).
  static constexpr int ChildCountShift = 4;

  // The last four output bytes, the most recent in the low byte.
  std::uint32_t LastBytes;
  VUZERContextTree Tree;
  std::int32_t MatchLeft;     // bytes of the current match still to output
  std::int32_t CopyPosition;  // next window position to copy; -1 repeats the last byte
  std::uint32_t WindowPosition;
  std::uint8_t HistoryWindow[WindowSize];
  VUZERPositionRing PositionRings[256];
  EKURASymbolModel MatchLengthModel;
  EKURASymbolModel MatchRankModel;
  EKURASymbolModel RepeatLengthModel;
  bool EndOfStream;
  bool Failed;  // a malformed stream tried to overflow a model: nothing more comes out

  // Prepares a new stream: empty tree, zero history, window and rings,
  // fresh side models, no match.
  void Reset();

  // The depth+1-th most recent output byte of `history`.
  static std::uint8_t HistoryByte(std::uint32_t history, int depth) {
    return static_cast<std::uint8_t>(history >> (8 * depth));
  }
  // The deepest model reachable along `history`, and its depth.
  EKURASymbolModel* ChooseContext(std::uint32_t history, int* depth) {
    EKURASymbolModel* m = &Tree.Root;
    int d = 0;
    for (; d < MaxDepth; ++d) {
      const std::int16_t child = m->Links[HistoryByte(history, d) >> ContextShift[d]].Child;
      if (child < 0) break;
      m = &Tree.Pool[child];
    }
    *depth = d;
    return m;
  }
  std::uint8_t LastByte() const { return static_cast<std::uint8_t>(LastBytes); }

  // Records an output byte in the history, its ring and the window.
  void Emit(std::uint8_t b) {
    LastBytes = (LastBytes << 8) | b;
    VUZERPositionRing& ring = PositionRings[b];
    ring.Positions[ring.Next] = WindowPosition;
    ring.Next = (ring.Next + 1) & 0xFF;
    HistoryWindow[WindowPosition] = b;
    WindowPosition = (WindowPosition + 1) & WindowMask;
  }

  // After literal `s` came from model `m` at `depth` (and was emitted):
  // counts the link and, when it has been used often enough, gives the
  // current context a new model seeded from `m`.
  void GrowTree(EKURASymbolModel* m, int depth, std::uint8_t s);

  // Where a match of `rank` >= 1 starts: one after the rank-th latest
  // recorded position of the last output byte.
  std::int32_t MatchStart(std::uint32_t rank) const {
    const VUZERPositionRing& ring = PositionRings[LastByte()];
    return static_cast<std::int32_t>((ring.Positions[(ring.Next - rank) & 0xFF] + 1) & WindowMask);
  }
};

// The state lives in the runtime heap (about 3.5 MB); null when it cannot
// be had. Not reset.
VUZERState* vuzerCreateState();
void vuzerDestroyState(VUZERState* state);

// Deletes a state through the owning pointer of a context.
struct VUZERStateDeleter {
  void operator()(VUZERState* state) const { vuzerDestroyState(state); }
};

// The encoder's memory of which model each context reaches, for when the
// context tree has stopped growing (its pool is used up): from then on a
// context's model never changes, and one lookup replaces the walk down the
// tree's links.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/vuzer_state.h"

struct VUZERContextCache {
  // The bits of the four context bytes that pick links: 7 + 5 + 4 + 3.
  static constexpr int KeyBits = 19;
  static constexpr std::uint16_t Unknown = 0;

  bool Active;  // the tree is complete
  std::uint16_t Models[1u << KeyBits];  // per context: 1 + model number (0 the root, 1 + i pool model i)

  void Reset() { Active = false; }

  // Call after every growth step: starts remembering once the pool is full.
  void Follow(const VUZERState& st) {
    if (Active || st.Tree.PoolUsed < VUZERContextTree::PoolSize) return;
    std::memset(Models, 0, sizeof Models);
    Active = true;
  }

  static std::uint32_t Key(std::uint32_t history) {
    std::uint32_t key = 0;
    for (int depth = VUZERState::MaxDepth - 1; depth >= 0; --depth) {
      const int bits = 8 - VUZERState::ContextShift[depth];
      key = (key << bits) | (VUZERState::HistoryByte(history, depth) >> VUZERState::ContextShift[depth]);
    }
    return key;
  }

  // VUZERState::ChooseContext without the depth.
  EKURASymbolModel* Choose(VUZERState& st, std::uint32_t history) {
    int depth;
    if (!Active) return st.ChooseContext(history, &depth);
    std::uint16_t& known = Models[Key(history)];
    if (known != Unknown) return known == 1 ? &st.Tree.Root : &st.Tree.Pool[known - 2];
    EKURASymbolModel* m = st.ChooseContext(history, &depth);
    known = static_cast<std::uint16_t>(m == &st.Tree.Root ? 1 : 2 + (m - st.Tree.Pool));
    return m;
  }
};

VUZERContextCache* vuzerCreateContextCache();
void vuzerDestroyContextCache(VUZERContextCache* cache);
struct VUZERContextCacheDeleter {
  void operator()(VUZERContextCache* cache) const { vuzerDestroyContextCache(cache); }
};

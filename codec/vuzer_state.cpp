/*
 * Resets the shared coder state, grows the context tree, and builds the large codec structures in
 * heap memory. GrowTree counts uses of a link in the model that coded a byte. Once that count
 * reaches the depth's threshold, it walks the current history from the root. The first context
 * found without a model gets a new pool model, seeded from the coding model's counts.
 */
#include "codec/vuzer_state.h"

#include "codec/vuzer_context_cache.h"
#include "codec/vuzer_sequence_index.h"
#include "codec/vuzer_symbol_positions.h"

#include <cstring>
#include <new>

#include "core/heap.h"

void VUZERState::Reset() {
  Tree.PoolUsed = 0;
  Tree.Root.Reset();
  LastBytes = 0;
  std::memset(HistoryWindow, 0, sizeof HistoryWindow);
  std::memset(PositionRings, 0, sizeof PositionRings);
  WindowPosition = 0;
  MatchLengthModel.Reset();
  MatchRankModel.Reset();
  RepeatLengthModel.Reset();
  MatchLeft = 0;
  CopyPosition = 0;
  EndOfStream = false;
  Failed = false;
}

void VUZERState::GrowTree(EKURASymbolModel* m, int depth, std::uint8_t s) {
  // A full pool or a model at the deepest level stops growth, so PoolUsed never passes PoolSize.
  if (Tree.PoolUsed >= VUZERContextTree::PoolSize || depth >= MaxDepth) return;
  EKURALinkEntry& counted = m->Links[s >> ContextShift[depth]];
  counted.Count = static_cast<std::uint16_t>(counted.Count + 1);
  if (counted.Count < GrowthThreshold[depth]) return;

  EKURASymbolModel* t = &Tree.Root;
  // Follows the history's link at each depth up to the coding model's. Existing children are
  // passed through, and only the first missing one is created.
  for (int j = 0; j <= depth; ++j) {
    EKURALinkEntry& link = t->Links[HistoryByte(LastBytes, j) >> ContextShift[j]];
    if (link.Child >= 0) {
      t = &Tree.Pool[link.Child];
      continue;
    }
    // New model for this context, seeded from the one that coded s.
    EKURASymbolModel& n = Tree.Pool[Tree.PoolUsed];
    link.Child = static_cast<std::int16_t>(Tree.PoolUsed);
    ++Tree.PoolUsed;
    std::uint32_t count = 0;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < m->SymbolCount; ++i) {
      const EKURASymbolEntry& e = m->Symbols[i];
      if (e.Symbol == EKURASymbolModel::Escape) continue;
      // Child counts are the parent's shifted right by ChildCountShift; a symbol whose count
      // shifts to zero is not copied.
      const std::uint16_t q = static_cast<std::uint16_t>(e.Occurrence >> ChildCountShift);
      if (q == 0) continue;
      n.Symbols[count++] = {q, e.Symbol};
      total += q;
    }
    // The escape always starts at count 1, so TotalCount is the kept counts plus one and the child
    // can still code new symbols.
    n.Symbols[count++] = {1, EKURASymbolModel::Escape};
    n.TotalCount = total + 1;
    n.SymbolCount = count;
    for (auto& l : n.Links) l = {0, EKURASymbolModel::NoChild};
    return;
  }
}

VUZERState* vuzerCreateState() {
  void* memory = oslHeapAllocate(nullptr, sizeof(VUZERState), 0);
  // Placement new builds the object in the heap memory; a failed allocation returns null.
  return memory ? new (memory) VUZERState : nullptr;
}

void vuzerDestroyState(VUZERState* state) {
  // Frees the memory without calling a destructor; a null pointer is ignored.
  if (state) oslHeapFree(nullptr, state, 0);
}

VUZERSequenceIndex* vuzerCreateSequenceIndex() {
  void* memory = oslHeapAllocate(nullptr, sizeof(VUZERSequenceIndex), 0);
  return memory ? new (memory) VUZERSequenceIndex : nullptr;
}

void vuzerDestroySequenceIndex(VUZERSequenceIndex* index) {
  if (index) oslHeapFree(nullptr, index, 0);
}

VUZERSymbolPositions* vuzerCreateSymbolPositions() {
  void* memory = oslHeapAllocate(nullptr, sizeof(VUZERSymbolPositions), 0);
  return memory ? new (memory) VUZERSymbolPositions : nullptr;
}

void vuzerDestroySymbolPositions(VUZERSymbolPositions* positions) {
  if (positions) oslHeapFree(nullptr, positions, 0);
}

VUZERContextCache* vuzerCreateContextCache() {
  void* memory = oslHeapAllocate(nullptr, sizeof(VUZERContextCache), 0);
  return memory ? new (memory) VUZERContextCache : nullptr;
}

void vuzerDestroyContextCache(VUZERContextCache* cache) {
  if (cache) oslHeapFree(nullptr, cache, 0);
}

// Where each symbol stands in each model of a VUZER-I state: the encoder's
// replacement for searching a table for the symbol it is about to code or
// price. Kept beside the state (the decoders, which look entries up by
// index, do without it) and updated with every change of an entry's place:
// counting up, appending, and a new model of the tree.
#pragma once

#include <cstdint>

#include "codec/vuzer_state.h"

struct VUZERSymbolPositions {
  static constexpr std::uint16_t Absent = 0xFFFF;
  // Model numbers: the root, the pool models from 1, then the side models.
  static constexpr std::uint32_t RootModel = 0;
  static constexpr std::uint32_t MatchLengthModel = 1 + VUZERContextTree::PoolSize;
  static constexpr std::uint32_t MatchRankModel = MatchLengthModel + 1;
  static constexpr std::uint32_t RepeatLengthModel = MatchRankModel + 1;
  static constexpr std::uint32_t ModelCount = RepeatLengthModel + 1;

  // Per model, per symbol + 1 (the escape first): its entry's index.
  using Table = std::uint16_t[EKURASymbolModel::MaxSymbols];
  Table Positions[ModelCount];

  // Matches a freshly reset state: the root and side models in their
  // initial order. Pool models are filled as they are created.
  void Reset(const VUZERState& st) {
    Fill(RootModel, st.Tree.Root);
    Fill(MatchLengthModel, st.MatchLengthModel);
    Fill(MatchRankModel, st.MatchRankModel);
    Fill(RepeatLengthModel, st.RepeatLengthModel);
  }

  // The table of a model of the tree (the root or a pool model).
  Table& Of(const VUZERState& st, const EKURASymbolModel* m) {
    return m == &st.Tree.Root ? Positions[RootModel] : Positions[1 + (m - st.Tree.Pool)];
  }

  // Reads every position of `model` afresh.
  void Fill(std::uint32_t number, const EKURASymbolModel& model) {
    Table& t = Positions[number];
    for (auto& p : t) p = Absent;
    for (std::uint32_t i = 0; i < model.SymbolCount; ++i) t[model.Symbols[i].Symbol + 1] = static_cast<std::uint16_t>(i);
  }

  static int Find(const Table& t, int symbol) {
    const std::uint16_t p = t[symbol + 1];
    return p == Absent ? -1 : p;
  }

  // Counts up entry `index` of `model` and follows the entries that moved.
  static void CountUp(Table& t, EKURASymbolModel& model, std::uint32_t index) {
    const std::uint32_t to = model.Raise(index);
    for (std::uint32_t i = to; i <= index; ++i) t[model.Symbols[i].Symbol + 1] = static_cast<std::uint16_t>(i);
  }

  // After `model`.AppendSymbol(`symbol`).
  static void Appended(Table& t, const EKURASymbolModel& model, int symbol) {
    t[symbol + 1] = static_cast<std::uint16_t>(model.SymbolCount - 1);
  }
};

VUZERSymbolPositions* vuzerCreateSymbolPositions();
void vuzerDestroySymbolPositions(VUZERSymbolPositions* positions);
struct VUZERSymbolPositionsDeleter {
  void operator()(VUZERSymbolPositions* positions) const { vuzerDestroySymbolPositions(positions); }
};

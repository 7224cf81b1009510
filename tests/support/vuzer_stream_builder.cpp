/*
 * Encodes tokens against the same VUZERState the decoder keeps, updating it in the decoder's order
 * so each symbol is coded with the model the decoder will use. Each token picks a context from the
 * last bytes and codes its symbols through the arithmetic coder into Out. It then emits the
 * resulting bytes into the state and into Plain. A stream is a series of Literal, EscapedLiteral
 * and Match calls, then End, then one Finish.
 */
#include "support/vuzer_stream_builder.h"

#include <gtest/gtest.h>

// Out is declared before Bits, so it already exists when Bits takes its address.
VUZERStreamBuilder::VUZERStreamBuilder() : St(vuzerCreateState()), Bits(&Out, 16384) {
  St->Reset();
  Coder.Start();
}

EKURASymbolModel* VUZERStreamBuilder::Context(int* depth) { return St->ChooseContext(St->LastBytes, depth); }

void VUZERStreamBuilder::EscapeToRoot(EKURASymbolModel* m) {
  // Leaving a non-root context takes two escapes, its own and then the root's; from the root it
  // takes one.
  EXPECT_TRUE(Coder.EncodeSymbol(Bits, *m, EKURASymbolModel::Escape));
  if (m != &St->Tree.Root) {
    EXPECT_TRUE(Coder.EncodeSymbol(Bits, St->Tree.Root, EKURASymbolModel::Escape));
  }
}

void VUZERStreamBuilder::Literal(std::uint8_t b) {
  int depth;
  // The context is chosen before Emit, from the bytes that precede b.
  EKURASymbolModel* m = Context(&depth);
  St->Emit(b);
  Plain.push_back(b);
  std::uint32_t cum;
  const int index = m->FindSymbol(b, &cum);
  if (index >= 0) {
    EXPECT_TRUE(Coder.EncodeIndex(Bits, *m, static_cast<std::uint32_t>(index), cum));
  } else {
    EXPECT_TRUE(Coder.EncodeSymbol(Bits, *m, EKURASymbolModel::Escape));
    EXPECT_TRUE(Coder.EncodeSymbol(Bits, St->Tree.Root, b));
    m->AppendSymbol(b);
  }
  St->GrowTree(m, depth, b);
}

bool VUZERStreamBuilder::EscapedLiteral(std::uint8_t b) {
  int depth;
  EKURASymbolModel* m = Context(&depth);
  if (m == &St->Tree.Root) {
    Literal(b);
    return true;
  }
  EXPECT_TRUE(Coder.EncodeSymbol(Bits, *m, EKURASymbolModel::Escape));
  EXPECT_TRUE(Coder.EncodeSymbol(Bits, St->Tree.Root, b));
  // If the append fails, the history, Plain and the tree stay as they were.
  if (!m->AppendSymbol(b)) return false;
  St->Emit(b);
  Plain.push_back(b);
  St->GrowTree(m, depth, b);
  return true;
}

void VUZERStreamBuilder::Match(int rank, int length) {
  int depth;
  EscapeToRoot(Context(&depth));
  EXPECT_TRUE(Coder.EncodeSymbol(Bits, St->MatchRankModel, rank));
  // Rank 0 codes its length with the repeat model; other ranks use the match model.
  EXPECT_TRUE(Coder.EncodeSymbol(Bits, rank == 0 ? St->RepeatLengthModel : St->MatchLengthModel, length));
  // The bytes the decoder will produce: copied one at a time.
  std::int32_t from = rank == 0 ? -1 : St->MatchStart(static_cast<std::uint32_t>(rank));
  for (int i = 0; i < length; ++i) {
    std::uint8_t b = St->LastByte();
    if (from >= 0) {
      b = St->HistoryWindow[from];
      from = (from + 1) & VUZERState::WindowMask;
    }
    // Matched bytes only pass through Emit; unlike literals, they grow no context tree.
    St->Emit(b);
    Plain.push_back(b);
  }
}

void VUZERStreamBuilder::End() {
  int depth;
  EscapeToRoot(Context(&depth));
  // An escape in the rank model, after escaping to the root, marks the end.
  EXPECT_TRUE(Coder.EncodeSymbol(Bits, St->MatchRankModel, EKURASymbolModel::Escape));
}

Bytes VUZERStreamBuilder::Finish() {
  EXPECT_TRUE(Coder.Finish(Bits));
  return Out.Data;
}

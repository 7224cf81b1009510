/*
 * Tests the adaptive frequency table: what Reset puts in it, how CountUp raises one entry and
 * reorders the table, halving once the total reaches 8192, appending new symbols and the cost
 * estimate. Models are built by hand with chosen counts, so each expected table can be worked out
 * on paper.
 */
#include "codec/symbol_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A model holding the given counts for symbols 0, 1, 2, ... and no escape.
EKURASymbolModel ModelWithCounts(const std::vector<std::uint16_t>& counts) {
  EKURASymbolModel m;
  m.Reset();
  // Reset runs first so that the Links are in their reset state. Then the first entries are
  // overwritten with the given counts, in the given order, and TotalCount is set to their sum.
  m.SymbolCount = static_cast<std::uint32_t>(counts.size());
  m.TotalCount = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    m.Symbols[i] = {counts[i], static_cast<std::int16_t>(i)};
    m.TotalCount += counts[i];
  }
  return m;
}

std::vector<std::uint16_t> Counts(const EKURASymbolModel& m) {
  std::vector<std::uint16_t> c;
  for (std::uint32_t i = 0; i < m.SymbolCount; ++i) c.push_back(m.Symbols[i].Occurrence);
  return c;
}

TEST(SymbolModel, ResetHoldsEveryByteAndTheEscapeOnce) {
  EKURASymbolModel m;
  m.Reset();
  EXPECT_EQ(m.TotalCount, 257u);
  EXPECT_EQ(m.SymbolCount, 257u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(m.Symbols[i].Symbol, i);
  EXPECT_EQ(m.Symbols[256].Symbol, EKURASymbolModel::Escape);
  for (const auto& link : m.Links) {
    EXPECT_EQ(link.Count, 0);
    EXPECT_EQ(link.Child, EKURASymbolModel::NoChild);
  }
}

TEST(SymbolModel, CountUpMovesAnEntryInFrontOfSmallerCountsOnly) {
  struct Case {
    std::vector<std::uint16_t> Before;
    std::uint32_t Index;
    std::vector<std::uint16_t> After;
    std::uint32_t NewIndex;  // where the raised entry ends up
  };
  // After the raise, the entry moves in front of every entry whose count is now smaller, and never
  // in front of an equal count. In the first case 2 becomes 3 and passes the three 2s, but stays
  // behind the existing 3.
  const Case cases[] = {
      {{3, 2, 2, 2}, 3, {3, 3, 2, 2}, 1},  // passes the equal group, stays behind the 3
      {{3, 2, 2, 2}, 0, {4, 2, 2, 2}, 0},
      {{5, 4, 4, 1}, 3, {5, 4, 4, 2}, 3},  // nothing smaller than 2 in front
      {{1, 1, 1, 1}, 2, {2, 1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    EKURASymbolModel m = ModelWithCounts(c.Before);
    const std::int16_t symbol = m.Symbols[c.Index].Symbol;
    const std::uint32_t total = m.TotalCount;
    m.CountUp(c.Index);
    EXPECT_EQ(Counts(m), c.After);
    EXPECT_EQ(m.Symbols[c.NewIndex].Symbol, symbol);
    EXPECT_EQ(m.TotalCount, total + 1);
  }
}

TEST(SymbolModel, CountUpKeepsTheOtherEntriesInOrder) {
  EKURASymbolModel m = ModelWithCounts({3, 2, 2, 2});
  m.CountUp(3);
  const std::int16_t expected[] = {0, 3, 1, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.Symbols[i].Symbol, expected[i]);
}

TEST(SymbolModel, TheIncrementReaching8192HalvesAtOnce) {
  // 4000 + 4000 + 190 + 1 = 8191, so one more count reaches 8192. Symbol counts halve rounding up
  // (190 to 95, 2 to 1). Link counts halve rounding down (9 to 4), and the link's child is kept.
  EKURASymbolModel m = ModelWithCounts({4000, 4000, 190, 1});
  m.Links[5] = {9, 3};
  ASSERT_EQ(m.TotalCount, 8191u);
  m.CountUp(3);  // 1 -> 2, total 8192
  EXPECT_EQ(Counts(m), (std::vector<std::uint16_t>{2000, 2000, 95, 1}));
  EXPECT_EQ(m.TotalCount, 4096u);
  EXPECT_EQ(m.Links[5].Count, 4);
  EXPECT_EQ(m.Links[5].Child, 3);
}

TEST(SymbolModel, HalvingNeverDropsACountToZero) {
  // Rounding up keeps every count at least 1: 7 becomes 4 and 2 and 1 both become 1, so the total
  // is 4 + 1 + 1 + 1 = 7.
  EKURASymbolModel m = ModelWithCounts({7, 2, 1, 1});
  m.Halve();
  EXPECT_EQ(Counts(m), (std::vector<std::uint16_t>{4, 1, 1, 1}));
  EXPECT_EQ(m.TotalCount, 7u);
}

TEST(SymbolModel, AppendDoesNotHalveButTheNextCountUpDoes) {
  // AppendSymbol adds an entry with count 1 and lets the total reach 8192 without halving. The
  // next CountUp makes it 8193 and halves: 8191 becomes 4096 and the new 2 becomes 1.
  EKURASymbolModel m = ModelWithCounts({8191});
  ASSERT_TRUE(m.AppendSymbol(42));
  EXPECT_EQ(m.TotalCount, 8192u);
  EXPECT_EQ(m.SymbolCount, 2u);
  EXPECT_EQ(m.Symbols[1].Symbol, 42);
  m.CountUp(1);
  EXPECT_EQ(Counts(m), (std::vector<std::uint16_t>{4096, 1}));
}

TEST(SymbolModel, AppendingToAFullTableFailsAndChangesNothing) {
  EKURASymbolModel m;
  m.Reset();
  const EKURASymbolEntry last = m.Symbols[256];
  EXPECT_FALSE(m.AppendSymbol(7));
  EXPECT_EQ(m.SymbolCount, 257u);
  EXPECT_EQ(m.TotalCount, 257u);
  EXPECT_EQ(m.Symbols[256].Symbol, last.Symbol);
}

TEST(SymbolModel, CostEstimateCountsDoublingsToTheTotal) {
  // The estimate is the number of times a count doubles before it reaches the total. A symbol
  // holding the whole total costs 0.
  EKURASymbolModel m = ModelWithCounts({64, 32, 3, 1});  // total 100
  EXPECT_EQ(m.IndexBits(0), 1u);  // 64 -> 128
  EXPECT_EQ(m.IndexBits(1), 2u);  // 32 -> 64 -> 128
  EXPECT_EQ(m.IndexBits(2), 6u);  // 3 -> 6 -> ... -> 192
  EXPECT_EQ(m.IndexBits(3), 7u);  // 1 -> 128
  EKURASymbolModel whole = ModelWithCounts({5});
  EXPECT_EQ(whole.IndexBits(0), 0u);
}

}  // namespace

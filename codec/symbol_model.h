// The adaptive frequency table of the VUZER-I arithmetic code: entries kept
// in non-increasing order of count (an entry's index is what the code
// carries), raised after every coded symbol, halved at 8192, plus the
// context links of the VUZER-I tree.
#pragma once

#include <bit>
#include <cstdint>

struct EKURASymbolEntry {
  std::uint16_t Occurrence;
  std::int16_t Symbol;  // a byte value, or EKURASymbolModel::Escape
};

struct EKURALinkEntry {
  std::uint16_t Count;  // literals seen through this link (tree growth)
  std::int16_t Child;   // index into the pool, or EKURASymbolModel::NoChild
};

struct EKURASymbolModel {
  static constexpr int MaxSymbols = 257;
  static constexpr int LinkCount = 128;
  static constexpr std::uint32_t HalvingTotal = 8192;
  static constexpr std::int16_t Escape = -1;
  static constexpr std::int16_t NoChild = -1;

  std::uint32_t TotalCount;
  std::uint32_t SymbolCount;
  EKURASymbolEntry Symbols[MaxSymbols];
  EKURALinkEntry Links[LinkCount];

  // All 256 byte values and the escape, each counted once; no links.
  void Reset();
  // One more occurrence of entry `index`: it moves in front of every entry
  // with a smaller count; halves the table when the total reaches 8192.
  void CountUp(std::uint32_t index) { Raise(index); }
  // CountUp, returning where the entry went: entries from there up to
  // `index` - 1 moved one place back.
  std::uint32_t Raise(std::uint32_t index);
  // Adds `symbol` with a count of 1 at the end. False (nothing changed) when
  // the table is full: only a malformed stream asks for that.
  bool AppendSymbol(std::int16_t symbol);
  // Counts become (count + 1) / 2, link counts count / 2; order is kept.
  void Halve();

  // Index of `symbol` and the sum of the counts in front of it (mod 65536),
  // or -1 when it is not in the table.
  int FindSymbol(int symbol, std::uint32_t* cumulative) const {
    std::uint32_t cum = 0;
    for (std::uint32_t i = 0; i < SymbolCount; ++i) {
      if (Symbols[i].Symbol == symbol) {
        *cumulative = cum & 0xFFFF;
        return static_cast<int>(i);
      }
      cum += Symbols[i].Occurrence;
    }
    return -1;
  }
  // The sum of the counts in front of entry `index` (mod 65536).
  std::uint32_t CountsBefore(std::uint32_t index) const {
    std::uint32_t cum = 0;
    for (std::uint32_t i = 0; i < index; ++i) cum += Symbols[i].Occurrence;
    return cum & 0xFFFF;
  }
  // Index of `symbol`, or -1 when it is not in the table.
  int IndexOf(int symbol) const {
    for (std::uint32_t i = 0; i < SymbolCount; ++i)
      if (Symbols[i].Symbol == symbol) return static_cast<int>(i);
    return -1;
  }
  // The encoder's cost estimate of entry `index`: how many doublings its
  // count needs to reach the total.
  std::uint32_t IndexBits(int index) const { return DoublingsToReach(Symbols[index].Occurrence, TotalCount); }

  // How often `count` must double to reach at least `total`; 32 for a count
  // of 0 (which a table built by these rules never holds).
  static std::uint32_t DoublingsToReach(std::uint32_t count, std::uint32_t total) {
    if (count >= total) return 0;
    if (count == 0) return 32;
    // Doubling `bits` times lines the top bits up; one more when still short.
    const std::uint32_t bits = static_cast<std::uint32_t>(std::countl_zero(count) - std::countl_zero(total));
    return (count << bits) < total ? bits + 1 : bits;
  }
};

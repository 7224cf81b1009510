/*
 * Implements the adaptive table's updates. Raise keeps entries in non-increasing count order by
 * moving a raised entry forward with memmove, then halves the counts at 8192. Halve keeps that
 * order because rounding up preserves it.
 */
#include "codec/symbol_model.h"

#include <cstring>

void EKURASymbolModel::Reset() {
  TotalCount = MaxSymbols;
  SymbolCount = MaxSymbols;
  for (int i = 0; i < 256; ++i) Symbols[i] = {1, static_cast<std::int16_t>(i)};
  // The total starts at 257 (256 bytes plus the escape).
  Symbols[256] = {1, Escape};
  for (auto& link : Links) link = {0, NoChild};
}

std::uint32_t EKURASymbolModel::Raise(std::uint32_t index) {
  const EKURASymbolEntry raised = {static_cast<std::uint16_t>(Symbols[index].Occurrence + 1), Symbols[index].Symbol};
  std::uint32_t j = index;
  while (j > 0 && Symbols[j - 1].Occurrence < raised.Occurrence) --j;
  if (j != index) std::memmove(&Symbols[j + 1], &Symbols[j], (index - j) * sizeof(EKURASymbolEntry));
  Symbols[j] = raised;
  if (++TotalCount >= HalvingTotal) Halve();
  return j;
}

bool EKURASymbolModel::AppendSymbol(std::int16_t symbol) {
  if (SymbolCount >= MaxSymbols) return false;
  Symbols[SymbolCount++] = {1, symbol};
  // Appending never triggers a halving; only Raise checks the threshold.
  TotalCount += 1;
  return true;
}

void EKURASymbolModel::Halve() {
  std::uint32_t total = 0;
  for (std::uint32_t i = 0; i < SymbolCount; ++i) {
    // Rounding up keeps every count at 1 or more; 1 stays 1.
    Symbols[i].Occurrence = static_cast<std::uint16_t>((Symbols[i].Occurrence + 1u) >> 1);
    total += Symbols[i].Occurrence;
  }
  TotalCount = total;
  for (auto& link : Links) link.Count = static_cast<std::uint16_t>(link.Count >> 1);
}

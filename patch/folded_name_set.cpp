/*
 * Holds UTF-16 names under ASCII-folded equality in an open-addressing table of views with linear
 * probing. Insert and Contains both cut the text at its first zero unit, hash it folded and call
 * Find, which returns either the slot holding an equal name or the free slot that ends its probe
 * run; Insert then fills that free slot. The table doubles in size so that it keeps at least two
 * slots per name, which leaves a free slot for every probe to stop at.
 */
#include "patch/folded_name_set.h"

namespace {

// At most half the slots are used, so that probes stay short.
constexpr std::uint32_t SlotsPerName = 2;
constexpr std::uint32_t SmallestTable = 16;
constexpr std::uint32_t HashBasis = 2166136261u;  // FNV-1a
constexpr std::uint32_t HashPrime = 16777619u;
constexpr char16_t EmptyText[] = u"";

char16_t Fold(char16_t unit) { return unit >= u'a' && unit <= u'z' ? char16_t(unit - u'a' + u'A') : unit; }

// The length up to the first zero unit.
std::uint32_t TextLength(const char16_t* text, std::uint32_t length) {
  std::uint32_t n = 0;
  while (n < length && text[n] != 0) ++n;
  return n;
}

std::uint32_t FoldedHash(const char16_t* text, std::uint32_t length) {
  std::uint32_t hash = HashBasis;
  for (std::uint32_t i = 0; i < length; ++i) {
    const char16_t unit = Fold(text[i]);
    // Each unit goes in as two bytes, low then high, so units above 0xFF still change the hash.
    hash = (hash ^ (unit & 0xFFu)) * HashPrime;
    hash = (hash ^ (unit >> 8)) * HashPrime;
  }
  // FNV's low bits, which pick the slot, only ever see the low bits of the
  // units: names that differ in a digit would crowd together. A final mix
  // spreads every bit over the word.
  hash ^= hash >> 16;
  hash *= 0x85EBCA6Bu;
  hash ^= hash >> 13;
  hash *= 0xC2B2AE35u;
  hash ^= hash >> 16;
  return hash;
}

bool FoldedEqual(const char16_t* a, const char16_t* b, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

}  // namespace

void EFoldedNameSet::Clear() {
  Slots.clear();
  Count = 0;
}

void EFoldedNameSet::Reserve(std::uint32_t count) {
  std::uint64_t wanted = SmallestTable;
  while (wanted < std::uint64_t(count) * SlotsPerName) wanted *= 2;
  if (wanted > Slots.size()) Grow(static_cast<std::uint32_t>(wanted));
}

const EFoldedNameSet::Slot* EFoldedNameSet::Find(const char16_t* text, std::uint32_t length,
                                                 std::uint32_t hash) const {
  if (Slots.empty()) return nullptr;
  const std::uint32_t mask = static_cast<std::uint32_t>(Slots.size() - 1);
  // The probe ends because at most half the slots are used, so a free slot always follows.
  for (std::uint32_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = Slots[i];
    if (!slot.Text) return &slot;
    // Hash and length are compared first, so FoldedEqual runs only on likely matches.
    if (slot.Hash == hash && slot.Length == length && FoldedEqual(slot.Text, text, length)) return &slot;
  }
}

bool EFoldedNameSet::Contains(const char16_t* text, std::uint32_t length) const {
  if (!text) {
    text = EmptyText;
    length = 0;
  }
  length = TextLength(text, length);
  const Slot* slot = Find(text, length, FoldedHash(text, length));
  return slot && slot->Text;
}

void EFoldedNameSet::Insert(const char16_t* text, std::uint32_t length) {
  if (!text) {
    text = EmptyText;
    length = 0;
  }
  length = TextLength(text, length);
  // Growth comes before Find, so the free slot it returns belongs to the current table: with 8
  // names in 16 slots, a ninth needs 18 slots and the table first grows to 32.
  if (std::uint64_t(Count + 1) * SlotsPerName > Slots.size()) Reserve(Count + 1);
  const std::uint32_t hash = FoldedHash(text, length);
  Slot* slot = const_cast<Slot*>(Find(text, length, hash));
  // A duplicate keeps the first view it was given and leaves Count unchanged.
  if (slot->Text) return;
  *slot = Slot{text, length, hash};
  ++Count;
}

void EFoldedNameSet::Grow(std::uint32_t capacity) {
  std::vector<Slot> old(capacity);
  old.swap(Slots);
  const std::uint32_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (!slot.Text) continue;
    // Entries are placed again by their stored hash, without rehashing the text, into a table that
    // is still empty.
    std::uint32_t i = slot.Hash & mask;
    while (Slots[i].Text) i = (i + 1) & mask;
    Slots[i] = slot;
  }
}

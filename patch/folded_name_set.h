// A set of UTF-16 names under the equality of CompareNoCase: texts compared
// up to their first zero unit, ASCII letters folded. It keeps views, not
// copies: every text added must stay in place and unchanged while the set
// is used (the uninstall log's own attribute values do).
#pragma once

#include <cstdint>
#include <vector>

class EFoldedNameSet {
public:
  void Clear();
  // Room for `count` names without growing.
  void Reserve(std::uint32_t count);
  std::uint32_t GetCount() const { return Count; }

  // `text` may be null for the empty name; `length` counts units, and a
  // zero unit before it ends the text early.
  bool Contains(const char16_t* text, std::uint32_t length) const;
  // Adds a view of the text unless an equal name is there.
  void Insert(const char16_t* text, std::uint32_t length);

private:
  struct Slot {
    const char16_t* Text = nullptr;  // null: free
    std::uint32_t Length = 0;
    std::uint32_t Hash = 0;
  };

  const Slot* Find(const char16_t* text, std::uint32_t length, std::uint32_t hash) const;
  void Grow(std::uint32_t capacity);

  std::vector<Slot> Slots;  // open addressing, a power of two in size
  std::uint32_t Count = 0;
};

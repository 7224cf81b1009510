#include "text/document/attribute_array.h"

#include <cstring>

#include "text/document/attribute_record.h"

EAttributeArray::EAttributeArray() {
  Items = Inline;
  Capacity = kInlineSlots;
}

EAttributeArray::~EAttributeArray() {
  // The records go here, while this class's FreeBuffer is the one called:
  // the base destructors must find no slot array to free.
  for (std::uint32_t i = Count; i-- > 0;) delete GetAt(i);
  Count = 0;
  FreeBuffer();
  Items = nullptr;
  Capacity = 0;
}

bool EAttributeArray::AllocBuffer(std::uint32_t n) {
  if (!IsInline()) return EPtrArray::AllocBuffer(n);
  if (n <= kInlineSlots) return true;
  Items = nullptr;
  Capacity = 0;
  if (!EPtrArray::AllocBuffer(n)) {
    Items = Inline;
    Capacity = kInlineSlots;
    return false;
  }
  std::memcpy(Items, Inline, Count * sizeof(void*));  // Count <= kInlineSlots < n
  return true;
}

void EAttributeArray::FreeBuffer() {
  if (!IsInline()) EPtrArray::FreeBuffer();
  Items = Inline;
  Capacity = kInlineSlots;
}

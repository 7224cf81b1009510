// The attribute records of one EDescription node.
#pragma once

#include <cstdint>

#include "core/ptr_array.h"

struct AttributeRecord;

// An owning pointer array whose first slots lie in the array object itself:
// nearly every element has one or two attributes, and then its records cost
// no slot block of their own. More attributes move to a heap slot array.
// Like EOwningPtrArray, it answers with EPtrArray's class record.
class EAttributeArray final : public EOwningPtrArray<AttributeRecord> {
public:
  EAttributeArray();
  ~EAttributeArray() override;
  EAttributeArray(const EAttributeArray&) = delete;
  EAttributeArray& operator=(const EAttributeArray&) = delete;

  // Capacity up to the inline slots costs nothing; beyond, the slots move
  // to (or are resized in) the runtime heap.
  bool AllocBuffer(std::uint32_t n) override;
  // Frees a heap slot array; the inline slots serve again.
  void FreeBuffer() override;

private:
  static constexpr std::uint32_t kInlineSlots = 2;

  bool IsInline() const { return Items == Inline; }

  void* Inline[kInlineSlots] = {};
};

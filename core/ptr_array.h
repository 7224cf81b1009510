// A growable array of pointers, and its owning variant.
#pragma once

#include <cstdint>

#include "core/object.h"

// Does not own its elements. Growth adds `GrowStep` slots beyond the need,
// or about half the current count when no step is set.
class EPtrArray : public OSLObject {
  OSL_DECLARE_CLASS()

public:
  EPtrArray() = default;
  ~EPtrArray() override;
  EPtrArray(const EPtrArray&) = delete;
  EPtrArray& operator=(const EPtrArray&) = delete;

  // Slot 4: the slot array becomes exactly n slots (keeping the first
  // elements); capacity = n. False when the memory cannot be had (the array
  // is then unchanged).
  virtual bool AllocBuffer(std::uint32_t n);
  // Slot 5: frees the slot array; capacity = 0.
  virtual void FreeBuffer();

  std::uint32_t GetSize() const { return Count; }
  std::uint32_t GetCapacity() const { return Capacity; }
  bool IsEmpty() const { return Count == 0; }
  // The element, or null when the index is not below the count.
  void* GetAt(std::uint32_t index) const { return index < Count ? Items[index] : nullptr; }
  // Replaces an element; nothing when the index is not below the count.
  void SetAt(std::uint32_t index, void* pointer) {
    if (index < Count) Items[index] = pointer;
  }
  void* const* GetData() const { return Items; }

  // Sets the count; new slots are null. A nonzero step is stored as the
  // growth step. False when the slot array cannot grow (nothing changes).
  bool SetSize(std::uint32_t n, std::uint32_t step = 0);
  // Sizes the slot array once when the count is known; n below the count
  // only stores the step.
  bool SetCapacity(std::uint32_t n, std::uint32_t step = 0);
  // Appends; the new element's index, or -1 when the array cannot grow.
  std::int32_t Add(void* pointer);
  // Inserts at `index`; an index past the end first extends the array with
  // null elements.
  bool InsertAt(std::uint32_t index, void* pointer);
  // Removes up to `n` elements from `index`; nothing when the index is not
  // below the count.
  void RemoveAt(std::uint32_t index, std::uint32_t n = 1);
  // Inserts `n` elements of `other` taken from `start` (n = -1: all from
  // start), clipped to its count; nothing when start is not below it.
  bool InsertArray(std::uint32_t index, const EPtrArray& other, std::uint32_t start = 0,
                   std::uint32_t n = 0xFFFFFFFF);
  // Drops every pointer (deletes nothing) and frees the slot array.
  void RemoveAll();

protected:
  void** Items = nullptr;
  std::uint32_t Count = 0;
  std::uint32_t Capacity = 0;
  std::uint32_t GrowStep = 0;
};

// An EPtrArray that owns its elements: its destructor deletes them from the
// last to the first. RemoveAt and RemoveAll only drop pointers.
// It has no class record of its own and answers with EPtrArray's.
template <class T>
class EOwningPtrArray : public EPtrArray {
public:
  EOwningPtrArray() = default;
  ~EOwningPtrArray() override {
    // An element's destructor may shorten the array; the count is read again
    // after each deletion so that no slot is visited twice or missed.
    std::int64_t i = std::int64_t(Count) - 1;
    while (i >= 0) {
      delete static_cast<T*>(Items[i]);
      const std::int64_t last = std::int64_t(Count) - 1;
      i = i - 1 < last ? i - 1 : last;
    }
    RemoveAll();
  }

  T* GetAt(std::uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
  T* operator[](std::uint32_t index) const { return GetAt(index); }
  std::int32_t Add(T* element) { return EPtrArray::Add(element); }
  bool InsertAt(std::uint32_t index, T* element) { return EPtrArray::InsertAt(index, element); }
  void SetAt(std::uint32_t index, T* element) { EPtrArray::SetAt(index, element); }
};

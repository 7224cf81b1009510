/*
 * Keeps an unowned pointer array on the runtime heap, with Count elements in Capacity slots.
 * SetSize is the one growth path: Add falls back to it when the slots are full, and InsertAt,
 * RemoveAt and InsertArray set the new count through it around their memmove of slots. AllocBuffer
 * resizes the slot array keeping the leading pointers and FreeBuffer releases it; a lowered count
 * never gives slots back.
 */
#include "core/ptr_array.h"

#include <cstring>

#include "core/heap.h"

OSL_IMPLEMENT_CLASS(EPtrArray, OSLObject, "EPtrArray")

namespace {
constexpr std::uint32_t MaxSlots = 0x3FFFFFFF;  // keeps slot byte counts in 32 bits
}

EPtrArray::~EPtrArray() { FreeBuffer(); }

bool EPtrArray::AllocBuffer(std::uint32_t n) {
  if (n > MaxSlots) return false;
  // A request for zero slots still allocates room for one pointer, so Items becomes non-null while
  // Capacity records 0.
  const std::size_t bytes = std::size_t(n ? n : 1) * sizeof(void*);
  void* slots = Items ? oslHeapReallocate(nullptr, Items, bytes, 0) : oslHeapAllocate(nullptr, bytes, 0);
  if (!slots) return false;
  Items = static_cast<void**>(slots);
  Capacity = n;
  return true;
}

void EPtrArray::FreeBuffer() {
  if (Items) oslHeapFree(nullptr, Items, 0);
  Items = nullptr;
  Capacity = 0;
}

bool EPtrArray::SetSize(std::uint32_t n, std::uint32_t step) {
  if (step) {
    GrowStep = step;
  } else {
    step = GrowStep;
    // Without a stored step the array grows by half its count, at least 1: a count of 10 gives a
    // step of 5, and SetSize(11) then asks for 11 + 5 - 1 = 15 slots.
    if (!step) step = Count / 2 ? Count / 2 : 1;
  }
  if (!Items || Capacity < n) {
    // The next multiple of the step above n; a full step when n is one.
    const std::uint64_t want = std::uint64_t(n) + step - n % step;
    if (want > MaxSlots || !AllocBuffer(static_cast<std::uint32_t>(want))) return false;
  }
  for (std::uint32_t i = Count; i < n; ++i) Items[i] = nullptr;
  Count = n;
  return true;
}

bool EPtrArray::SetCapacity(std::uint32_t n, std::uint32_t step) {
  if (step) GrowStep = step;
  // Never cuts below the count; otherwise the slot array becomes exactly n, which may shrink it.
  if (n < Count) return true;
  return AllocBuffer(n);
}

std::int32_t EPtrArray::Add(void* pointer) {
  if (Count < Capacity) {
    Items[Count] = pointer;
    return static_cast<std::int32_t>(Count++);
  }
  if (!SetSize(Count + 1)) return -1;
  Items[Count - 1] = pointer;
  return static_cast<std::int32_t>(Count - 1);
}

bool EPtrArray::InsertAt(std::uint32_t index, void* pointer) {
  const std::uint32_t oldCount = Count;
  // index + 1 would wrap to 0 and leave the store below far outside the slots.
  if (index >= MaxSlots) return false;
  // An index past the end grows the array through SetSize, which nulls the gap: count 3 and index
  // 5 give count 6 with slots 3 and 4 null.
  if (!SetSize(index < oldCount ? oldCount + 1 : index + 1)) return false;
  if (index < oldCount) std::memmove(Items + index + 1, Items + index, (oldCount - index) * sizeof(void*));
  Items[index] = pointer;
  return true;
}

void EPtrArray::RemoveAt(std::uint32_t index, std::uint32_t n) {
  if (index >= Count) return;
  if (n > Count - index) n = Count - index;
  if (n == 0) return;
  std::memmove(Items + index, Items + index + n, (Count - index - n) * sizeof(void*));
  SetSize(Count - n);
}

bool EPtrArray::InsertArray(std::uint32_t index, const EPtrArray& other, std::uint32_t start, std::uint32_t n) {
  if (start >= other.Count) return true;
  if (n > other.Count - start) n = other.Count - start;
  if (n == 0) return true;
  // Unlike InsertAt, an index past the end is clamped, so the elements are appended.
  if (index > Count) index = Count;
  // Inserting an array into itself: take the pointers before they move.
  void** copy = static_cast<void**>(oslHeapAllocate(nullptr, std::size_t(n) * sizeof(void*), 0));
  if (!copy) return false;
  std::memcpy(copy, other.Items + start, std::size_t(n) * sizeof(void*));
  const std::uint32_t oldCount = Count;
  bool ok = std::uint64_t(oldCount) + n <= MaxSlots && SetSize(oldCount + n);
  if (ok) {
    std::memmove(Items + index + n, Items + index, (oldCount - index) * sizeof(void*));
    std::memcpy(Items + index, copy, std::size_t(n) * sizeof(void*));
  }
  oslHeapFree(nullptr, copy, 0);
  return ok;
}

void EPtrArray::RemoveAll() {
  Count = 0;
  FreeBuffer();
}

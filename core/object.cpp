/*
 * Defines the root class record, with a null parent, and identity tests that match only that
 * record, ending the recursion that OSL_IMPLEMENT_CLASS makes through each base. Allocation calls
 * oslHeapAllocate with a null heap, and `new` yields null when it fails.
 */
#include "core/object.h"

#include "core/heap.h"

const OSLClassRecord OSLObject::ClassRecord = {"OSLObject", nullptr};

const char* OSLObject::GetClassName() const { return ClassRecord.ClassName; }

bool OSLObject::IsKindOf(const OSLClassRecord* record) const { return record == &ClassRecord; }

void* OSLObject::DynamicCast(const OSLClassRecord* record) {
  return record == &ClassRecord ? static_cast<void*>(this) : nullptr;
}

void* OSLObject::operator new(std::size_t size) noexcept { return oslHeapAllocate(nullptr, size, 0); }
void* OSLObject::operator new[](std::size_t size) noexcept { return oslHeapAllocate(nullptr, size, 0); }
void OSLObject::operator delete(void* p) noexcept { oslHeapFree(nullptr, p, 0); }
void OSLObject::operator delete[](void* p) noexcept { oslHeapFree(nullptr, p, 0); }

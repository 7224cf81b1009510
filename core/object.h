// The root of every runtime and archive class: a constant class record per
// class, run-time class tests, and allocation from the runtime heap.
#pragma once

#include <cstddef>

// One constant record per class, compared by identity, never by name.
struct OSLClassRecord {
  const char* ClassName;        // the class's name, namespaces included
  const OSLClassRecord* Parent;  // null for OSLObject
};

class OSLObject {
public:
  static const OSLClassRecord ClassRecord;

  OSLObject() = default;
  virtual ~OSLObject() = default;

  virtual const char* GetClassName() const;
  // True when `record` is this object's class record or an ancestor's.
  virtual bool IsKindOf(const OSLClassRecord* record) const;
  // The object adjusted to the class of `record`, or null when it is not
  // of that kind.
  virtual void* DynamicCast(const OSLClassRecord* record);

  // Objects live in the global runtime heap. A failed allocation yields a
  // null pointer from `new` (the constructor is not run).
  static void* operator new(std::size_t size) noexcept;
  static void* operator new[](std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
};

// Typed form of DynamicCast.
template <class T>
T* oslDynamicCast(OSLObject* object) {
  return object ? static_cast<T*>(object->DynamicCast(&T::ClassRecord)) : nullptr;
}

template <class T>
const T* oslDynamicCast(const OSLObject* object) {
  return object ? static_cast<const T*>(const_cast<OSLObject*>(object)->DynamicCast(&T::ClassRecord)) : nullptr;
}

// Declares the three class-identity operations inside a class body.
#define OSL_DECLARE_CLASS()                                                 \
public:                                                                     \
  static const OSLClassRecord ClassRecord;                                  \
  const char* GetClassName() const override;                                \
  bool IsKindOf(const OSLClassRecord* record) const override;               \
  void* DynamicCast(const OSLClassRecord* record) override;

// Defines them for a class with one base. `Name` is the class's name text.
#define OSL_IMPLEMENT_CLASS(Class, Base, Name)                              \
  const OSLClassRecord Class::ClassRecord = {Name, &Base::ClassRecord};     \
  const char* Class::GetClassName() const { return ClassRecord.ClassName; } \
  bool Class::IsKindOf(const OSLClassRecord* record) const {                \
    return record == &ClassRecord || Base::IsKindOf(record);                \
  }                                                                         \
  void* Class::DynamicCast(const OSLClassRecord* record) {                  \
    return record == &ClassRecord ? static_cast<void*>(this) : Base::DynamicCast(record); \
  }

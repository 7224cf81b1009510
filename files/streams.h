// The newer byte-stream layer: one-operation input and output streams that
// the word-cipher, CRC-32 and newer codec objects are stacked on, and the
// file-interface family that adapters present ordinary file objects through.
#pragma once

#include <cstdint>

#include "core/object.h"

namespace OSystem {

// A source of bytes. Read may deliver fewer bytes than asked at any time;
// 0 means the stream has ended (or failed).
class SInputStream : public OSLObject {
  OSL_DECLARE_CLASS()
public:
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
};

// A sink of bytes. Write returns how many bytes it accepted.
class SOutputStream : public OSLObject {
  OSL_DECLARE_CLASS()
public:
  virtual std::uint32_t Write(const void* bytes, std::uint32_t count) = 0;
};

// Root of the file-interface family.
class SObject : public OSLObject {
  OSL_DECLARE_CLASS()
};

// Something that can open further files; the system opens nothing by name
// through it, so it carries no operations of its own.
class SFileOpener : public SObject {
  OSL_DECLARE_CLASS()
};

// A random-access file seen through the stream layer. Offsets and lengths
// are 64-bit; origins are 0 start, 1 current, 2 end.
class SFileInterface : public SFileOpener {
  OSL_DECLARE_CLASS()
public:
  virtual std::uint64_t GetLength() = 0;
  virtual std::uint64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::uint64_t GetPosition() = 0;
  // 0 on success, nonzero on failure.
  virtual int SetEndOfFile() = 0;
  // A new interface (owned by the caller) on the same data, or null.
  virtual SFileInterface* Duplicate() = 0;
  // A new interface (owned by the caller) on a file named relative to this
  // one (UTF-16, zero-terminated), or null.
  virtual SFileInterface* OpenRelativeFile(const char16_t* name, std::uint32_t flags) = 0;
};

}  // namespace OSystem

// Defines the class-identity operations of a class that derives from an
// object-model base and, second, from a plain context class with a class
// record of its own (the cipher and checksum streams): its class tests
// answer for both, and DynamicCast adjusts the object to the context.
#define OSL_IMPLEMENT_CLASS_WITH_CONTEXT(Class, Base, Context, Name)        \
  const OSLClassRecord Class::ClassRecord = {Name, &Base::ClassRecord};     \
  const char* Class::GetClassName() const { return ClassRecord.ClassName; } \
  bool Class::IsKindOf(const OSLClassRecord* record) const {                \
    return record == &ClassRecord || record == &Context::ClassRecord ||     \
           Base::IsKindOf(record);                                          \
  }                                                                         \
  void* Class::DynamicCast(const OSLClassRecord* record) {                  \
    if (record == &ClassRecord) return static_cast<void*>(this);            \
    if (record == &Context::ClassRecord) return static_cast<Context*>(this); \
    return Base::DynamicCast(record);                                       \
  }

// The attribute record of an EDescription node: a name and its value.
#pragma once

#include <cstdint>
#include <memory>

#include "core/string.h"

// One attribute. Not an OSLObject: a plain record that shares one runtime
// heap block with its value string and the units of its name and value
// (one allocation per attribute instead of four).
struct AttributeRecord {
  // The value string lives in the record's block: it is destroyed in place.
  struct ValueDelete {
    void operator()(EWideString* value) const { value->~EWideString(); }
  };

  EWideString Name;  // views its units in the record's block
  // Null only when a new value could not be stored over an old one, and
  // then read as a missing value.
  std::unique_ptr<EWideString, ValueDelete> Value;

  // A record holding copies of the name and the value; null when out of
  // memory.
  static AttributeRecord* Create(const char16_t* name, std::uint32_t nameLength, const char16_t* value,
                                 std::uint32_t valueLength);
  static void operator delete(void* record) noexcept;
};

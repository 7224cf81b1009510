/*
 * Builds an attribute record in one runtime heap block. The block holds, in order, the record, its
 * value string, the value units with a terminator, and the name units with a terminator. Both
 * strings are attached as views into that block, and the class's operator delete returns the whole
 * block at once.
 */
#include "text/document/attribute_record.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/heap.h"

AttributeRecord* AttributeRecord::Create(const char16_t* name, std::uint32_t nameLength, const char16_t* value,
                                         std::uint32_t valueLength) {
  const std::size_t units = std::size_t(valueLength) + 1 + std::size_t(nameLength) + 1;
  constexpr std::size_t head = sizeof(AttributeRecord) + sizeof(EWideString);
  // Each length plus its terminator must fit in 32 bits, and the block size must not overflow
  // size_t. Failing either check returns null, as running out of memory does.
  if (valueLength > 0xFFFFFFFEu || nameLength > 0xFFFFFFFEu || units > (SIZE_MAX - head) / sizeof(char16_t))
    return nullptr;
  void* block = oslHeapAllocate(nullptr, head + units * sizeof(char16_t), 0);
  if (!block) return nullptr;
  auto* record = new (block) AttributeRecord;
  auto* string = new (static_cast<char*>(block) + sizeof(AttributeRecord)) EWideString;
  auto* valueUnits = reinterpret_cast<char16_t*>(static_cast<char*>(block) + head);
  if (valueLength != 0) std::memcpy(valueUnits, value, valueLength * sizeof(char16_t));
  valueUnits[valueLength] = 0;
  char16_t* nameUnits = valueUnits + valueLength + 1;
  if (nameLength != 0) std::memcpy(nameUnits, name, nameLength * sizeof(char16_t));
  nameUnits[nameLength] = 0;
  string->AttachBuffer(valueUnits, valueLength);
  record->Name.AttachBuffer(nameUnits, nameLength);
  record->Value.reset(string);
  return record;
}

// A delete expression first runs the destructor, which destroys Value in place through ValueDelete
// and then Name, before this frees the block.
void AttributeRecord::operator delete(void* record) noexcept { oslHeapFree(nullptr, record, 0); }

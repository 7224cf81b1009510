/*
 * Hands copies straight to the entry's record; the reader adds no bounds of its own.
 */
#include "archive/stored_entry_reader.h"

std::uint64_t StoredEntryReader::CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer,
                                        std::uint32_t bufferSize) {
  return Record.CopyTo(target, count, buffer, bufferSize);
}

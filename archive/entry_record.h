// The container record an open entry lives in, as the entry's stream sees
// it: the record's own bounded file operations, reached past the archive's
// entry-level overrides, and the file under the container, which the
// decode and encode chains read and write directly.
#pragma once

#include <cstdint>

#include "archive/record_file.h"

class EntryRecord {
public:
  // `container` has the entry's record entered; `file` is the file below it.
  EntryRecord(ERCFile& container, OSLFileObject* file) : Container(&container), File(file) {}

  // The file under the container, positioned at the record's first content
  // byte when the entry was opened.
  OSLFileObject* GetFile() const { return File; }

  // The record's bounded operations (ERCFile's, not the archive's).
  std::uint32_t Read(void* buffer, std::uint32_t count) { return Container->ERCFile::Read(buffer, count); }
  std::uint32_t Write(const void* bytes, std::uint32_t count) { return Container->ERCFile::Write(bytes, count); }
  std::uint64_t Seek(std::int64_t offset, int origin) { return Container->ERCFile::SeekLarge(offset, origin); }
  std::uint64_t GetPosition() { return Container->ERCFile::GetLargePosition(); }
  // The record's length; while it is written, the largest extent so far.
  std::uint64_t GetLength() const { return Container->ERCFile::GetLargeLength(); }
  std::uint64_t CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize) {
    return Container->ERCFile::CopyTo(target, count, buffer, bufferSize);
  }
  // A container copy positioned in the record (its stored bytes); null on failure.
  OSLFileObject* Duplicate() { return Container->ERCFile::Duplicate(); }

private:
  ERCFile* Container;  // not owned
  OSLFileObject* File;  // not owned
};

// File entries: opening, reading, writing and closing one entry of the
// current directory, and the file operations while it is open.
#include <string>

#include "archive/archive.h"
#include "archive/archive_name.h"

int EKURAArchive::OnProgress(std::uint64_t, std::uint64_t) { return 0; }

int EKURAArchive::OpenFile(const char* name, const char* password, int streamed) {
  if (OpenEntry) CloseFile();
  if (!CurrentDirectory) return 1;
  EFileEntry* entry = FindFile(name);
  if (!entry || entry->IsDirectory()) return 1;
  return CurrentDirectory->Writing ? OpenEntryForWriting(entry) : OpenEntryForReading(entry);
}

int EKURAArchive::OpenEntryForReading(EFileEntry* entry) {
  // Only stored (raw) entries can be read for now.
  if (entry->EncodeType != EncodeRaw) return 1;
  // A failed descent leaves the record stack as it was; every later access
  // seeks by offset, so the position needs no restoring.
  ERCFile::SeekLarge(static_cast<std::int64_t>(entry->Offset), seekBegin);
  if (DescendRecord(nullptr) != 0) return 1;
  OpenEntry = entry;
  ExpandedPosition = 0;
  return 0;
}

int EKURAArchive::OpenEntryForWriting(EFileEntry* entry) {
  if (entry->EncodeType != EncodeRaw) return 1;
  entry->Offset = ERCFile::GetLargePosition();
  if (DescendRecord(FileDataRecordId) != 0) return 1;
  OpenEntry = entry;
  ExpandedPosition = 0;
  CheckBytes[0] = CheckBytes[1] = CheckBytes[2] = CheckBytes[3] = 0;
  CheckIndex = 0;
  return 0;
}

int EKURAArchive::CloseFile() {
  if (!OpenEntry) return 0;
  EFileEntry* entry = OpenEntry;
  const ERCRecordNode* record = GetCurrentRecord();
  if (record && record->Writing) {
    // A stored entry's length is its record's extent.
    std::uint64_t extent = ERCFile::GetLargePosition();
    entry->Length = extent > record->Length ? extent : record->Length;
  }
  OpenEntry = nullptr;
  AscendRecord();
  return 0;
}

std::uint32_t EKURAArchive::Read(void* buffer, std::uint32_t count) {
  std::uint32_t done = ERCFile::Read(buffer, count);
  if (OpenEntry) ExpandedPosition += done;
  return done;
}

std::uint32_t EKURAArchive::Write(const void* buffer, std::uint32_t count) {
  std::uint32_t done = ERCFile::Write(buffer, count);
  if (OpenEntry) ExpandedPosition += done;
  return done;
}

std::uint64_t EKURAArchive::CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer,
                                   std::uint32_t bufferSize) {
  if (!EntryIsBeingRead() || OpenEntry->EncodeType != EncodeRaw) {
    return OSLFileObject::CopyTo(target, count, buffer, bufferSize);
  }
  const std::uint64_t done = ERCFile::CopyTo(target, count, buffer, bufferSize);
  ExpandedPosition += done;
  return done;
}

bool EKURAArchive::EntryIsBeingRead() const {
  const ERCRecordNode* record = GetCurrentRecord();
  return OpenEntry && record && !record->Writing;
}

std::uint64_t EKURAArchive::GetLargeLength() {
  if (EntryIsBeingRead()) return OpenEntry->Length;
  return ERCFile::GetLargeLength();
}

std::uint32_t EKURAArchive::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t EKURAArchive::SeekLarge(std::int64_t offset, int origin) { return ERCFile::SeekLarge(offset, origin); }

std::uint32_t EKURAArchive::Seek(std::int32_t offset, int origin) {
  return static_cast<std::uint32_t>(SeekLarge(offset, origin));
}

std::uint64_t EKURAArchive::GetLargePosition() { return ERCFile::GetLargePosition(); }

std::uint32_t EKURAArchive::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

OSLFileObject* EKURAArchive::Duplicate() { return ERCFile::Duplicate(); }

OSLFileObject* EKURAArchive::OpenRelativeFile(const char16_t* name, std::uint32_t) {
  if (!name) return nullptr;
  std::string ansi = archive_name::FromUTF16(name);
  const EFileEntry* entry = FindFile(ansi.c_str());
  if (!entry) return nullptr;
  std::unique_ptr<ERCFile> copy(static_cast<ERCFile*>(ERCFile::Duplicate()));
  if (!copy) return nullptr;
  if (OpenEntry) copy->AscendRecord();
  copy->SeekLarge(static_cast<std::int64_t>(entry->Offset), seekBegin);
  if (copy->DescendRecord(nullptr) != 0) return nullptr;
  return copy.release();
}

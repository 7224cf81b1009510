// File entries: opening, reading, writing and closing one entry of the
// current directory, and the file operations while it is open. The chains
// of the encoded types are built in archive_read_chain.cpp and
// archive_write_chain.cpp.
#include <string>

#include "archive/archive.h"
#include "archive/archive_name.h"
#include "files/memory_file.h"

namespace {

// Memory mode holds the whole entry in a 32-bit memory file.
constexpr std::uint64_t MemoryModeLimit = 0xFFFFFFFFu;

}  // namespace

bool ekuraIsKnownEncodeType(std::uint32_t encodeType) {
  switch (encodeType) {
    case EncodeRaw:
    case EncodeVUZERCode:
    case EncodeBshfCrypt:
    case EncodeVUZERCrypt:
    case EncodeCrypt32:
    case EncodeVUZERCrypt32:
      return true;
    default:
      return false;
  }
}

bool ekuraIsEncipheredType(std::uint32_t encodeType) {
  return encodeType == EncodeBshfCrypt || encodeType == EncodeVUZERCrypt || encodeType == EncodeCrypt32 ||
         encodeType == EncodeVUZERCrypt32;
}

int EKURAArchive::OnProgress(std::uint64_t, std::uint64_t) { return 0; }

int EKURAArchive::OpenFile(const char* name, const char* password, int streamed) {
  if (OpenEntry) CloseFile();
  if (!CurrentDirectory) return 1;
  EFileEntry* entry = FindFile(name);
  if (!entry || entry->IsDirectory()) return 1;
  if (!ekuraIsKnownEncodeType(entry->EncodeType)) return 1;
  if (CurrentDirectory->Writing) return OpenEntryForWriting(entry, password);
  return OpenEntryForReading(entry, password, streamed);
}

int EKURAArchive::OpenEntryForReading(EFileEntry* entry, const char* password, int streamed) {
  const bool encoded = entry->EncodeType != EncodeRaw;
  // The word cipher's multiplier and CRC-32 live in the 8 extra bytes:
  // without them the entry cannot be deciphered or verified.
  if ((entry->EncodeType & EncodeCRCCheckedBit) && (entry->ExtraLength < EncodeCRCExtraLength || !entry->ExtraData))
    return 1;
  // A memory copy is a 32-bit memory file: larger entries would be cut.
  if (encoded && !streamed && entry->Length > MemoryModeLimit) return 1;

  if (!entry->HasSeekableOffset()) return 1;
  // A failed descent leaves the record stack as it was; every later access
  // seeks by offset, so the position needs no restoring.
  ERCFile::SeekLarge(static_cast<std::int64_t>(entry->Offset), seekBegin);
  if (DescendRecord(nullptr) != 0) return 1;
  ResetCheck();
  ExpandedPosition = 0;
  if (!encoded) {
    OpenEntry = entry;
    return 0;
  }
  if (!BuildReadChain(*entry, password)) {
    DestroyReadChain();
    AscendRecord();
    return 1;
  }
  if (!streamed) {
    // Leave the entry's record again on failure, so that the directory's
    // offsets resolve against the directory's own record.
    const int loaded = LoadIntoMemory(*entry);
    if (loaded != 0) {
      AscendRecord();
      return loaded;
    }
  }
  OpenEntry = entry;
  return 0;
}

int EKURAArchive::OpenEntryForWriting(EFileEntry* entry, const char* password) {
  entry->Offset = ERCFile::GetLargePosition();
  if (DescendRecord(FileDataRecordId) != 0) return 1;
  ResetCheck();
  ExpandedPosition = 0;
  if (!BuildWriteChain(*entry, password)) {
    DestroyWriteChain();
    AscendRecord();
    return 1;
  }
  OpenEntry = entry;
  return 0;
}

int EKURAArchive::CloseFile() {
  if (!OpenEntry) {
    MemoryCopy.reset();
    return 0;
  }
  const ERCRecordNode* record = GetCurrentRecord();
  if (record && record->Writing) return CloseWrittenEntry();

  const int result = HasReadChain() ? VerifyReadChain(*OpenEntry) : 0;
  // The memory copy and the open entry go first: AscendRecord measures the
  // record through the (virtual) file operations of this object.
  MemoryCopy.reset();
  OpenEntry = nullptr;
  AscendRecord();
  return result;
}

int EKURAArchive::CloseWrittenEntry() {
  EFileEntry* entry = OpenEntry;
  int result = 0;
  if (HasWriteChain()) {
    if (!FinishWriteChain(*entry)) {
      NoteWriteFailure();
      result = 1;
    }
    entry->Length = ExpandedPosition;
  } else {
    // A stored entry's length is its record's extent.
    const ERCRecordNode* record = GetCurrentRecord();
    const std::uint64_t extent = ERCFile::GetLargePosition();
    entry->Length = extent > record->Length ? extent : record->Length;
  }
  OpenEntry = nullptr;
  AscendRecord();
  return result;
}

void EKURAArchive::ResetCheck() {
  CheckBytes[0] = CheckBytes[1] = CheckBytes[2] = CheckBytes[3] = 0;
  CheckIndex = 0;
}

void EKURAArchive::FoldIntoCheck(const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t index = CheckIndex;
  for (std::uint32_t i = 0; i < count; ++i) {
    CheckBytes[index] ^= p[i];
    index = (index + 1) & 3;
  }
  CheckIndex = index;
}

std::uint32_t EKURAArchive::Read(void* buffer, std::uint32_t count) {
  if (MemoryCopy) return MemoryCopy->Read(buffer, count);
  if (OpenEntry && HasReadChain()) return ReadStreamed(buffer, count);
  std::uint32_t done = ERCFile::Read(buffer, count);
  if (OpenEntry) ExpandedPosition += done;
  return done;
}

std::uint32_t EKURAArchive::Write(const void* buffer, std::uint32_t count) {
  if (OpenEntry && HasWriteChain()) return WriteChain(buffer, count);
  std::uint32_t done = ERCFile::Write(buffer, count);
  if (OpenEntry) ExpandedPosition += done;
  return done;
}

std::uint64_t EKURAArchive::CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer,
                                   std::uint32_t bufferSize) {
  // Only a stored entry read straight from its record is its record's bytes.
  if (MemoryCopy || HasReadChain() || !EntryIsBeingRead() || OpenEntry->EncodeType != EncodeRaw) {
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
  if (MemoryCopy) return MemoryCopy->GetLargeLength();
  if (EntryIsBeingRead()) return OpenEntry->Length;
  return ERCFile::GetLargeLength();
}

std::uint32_t EKURAArchive::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

// The decoders and encoders run forward only: a seek on an entry expanded
// (or encoded) on the fly is refused and the position stays where it is.
std::uint64_t EKURAArchive::SeekLarge(std::int64_t offset, int origin) {
  if (MemoryCopy) return MemoryCopy->SeekLarge(offset, origin);
  if (OpenEntry && (HasReadChain() || HasWriteChain())) return ExpandedPosition;
  return ERCFile::SeekLarge(offset, origin);
}

std::uint32_t EKURAArchive::Seek(std::int32_t offset, int origin) {
  return static_cast<std::uint32_t>(SeekLarge(offset, origin));
}

std::uint64_t EKURAArchive::GetLargePosition() {
  if (MemoryCopy) return MemoryCopy->GetLargePosition();
  if (OpenEntry && (HasReadChain() || HasWriteChain())) return ExpandedPosition;
  return ERCFile::GetLargePosition();
}

std::uint32_t EKURAArchive::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

OSLFileObject* EKURAArchive::Duplicate() {
  if (MemoryCopy) return MemoryCopy->Duplicate();
  return ERCFile::Duplicate();
}

OSLFileObject* EKURAArchive::OpenRelativeFile(const char16_t* name, std::uint32_t) {
  if (!name) return nullptr;
  std::string ansi = archive_name::FromUTF16(name);
  const EFileEntry* entry = FindFile(ansi.c_str());
  if (!entry || !entry->HasSeekableOffset()) return nullptr;
  std::unique_ptr<ERCFile> copy(static_cast<ERCFile*>(ERCFile::Duplicate()));
  if (!copy) return nullptr;
  if (OpenEntry) copy->AscendRecord();
  copy->SeekLarge(static_cast<std::int64_t>(entry->Offset), seekBegin);
  if (copy->DescendRecord(nullptr) != 0) return nullptr;
  return copy.release();
}

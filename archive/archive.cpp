// Opening and closing an archive, and its directory levels.
#include "archive/archive.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "archive/crc32.h"
#include "core/little_endian.h"
#include "archive/simple_crypt32.h"
#include "codec/decode_bit_stream.h"
#include "codec/decode_context.h"
#include "codec/encode_bit_stream.h"
#include "codec/encode_context.h"
#include "codec/skl_decode_context.h"
#include "codec/skl_encode_context.h"
#include "files/memory_file.h"
#include "files/osl_file_interface.h"

OSL_IMPLEMENT_CLASS(EKURAArchive, ERCFile, "EKURAArchive")

namespace {

// Stored directory entry fields before the extra data.
constexpr std::uint32_t EntryFixedSize = 8 + 4 + 4 + 8 + 8 + 4;  // length .. extra length
constexpr std::uint32_t EntryCountSize = 4;
constexpr std::uint32_t NameLengthSize = 4;
// The smallest stored entry: no extra data, no name.
constexpr std::uint32_t EntryMinimumSize = EntryFixedSize + NameLengthSize;

constexpr std::uint32_t EntryLengthOffset = 0;
constexpr std::uint32_t EntryAttributeOffset = 8;
constexpr std::uint32_t EntryEncodeTypeOffset = 12;
constexpr std::uint32_t EntryOffsetOffset = 16;
constexpr std::uint32_t EntryTimeOffset = 24;
constexpr std::uint32_t EntryExtraLengthOffset = 32;

// Whether two neighbours of a name-ordered list are equal under
// CompareNoCase: written, they would become one entry.
bool HasEqualNames(const EKURAArchive::EFileList& list) {
  for (std::uint32_t i = 1; i < list.GetSize(); ++i) {
    if (CompareNoCase(list.GetAt(i - 1)->GetBuffer(), list.GetAt(i)->GetBuffer()) == 0) return true;
  }
  return false;
}

}  // namespace

EKURAArchive::EKURAArchive() = default;

EKURAArchive::~EKURAArchive() {
  Close();
  DestroyReadChain();
  DestroyWriteChain();
}

bool EKURAArchive::AtRoot() const {
  const ERCRecordNode* record = GetCurrentRecord();
  return !record || !record->Parent;
}

int EKURAArchive::Open(OSLFileObject* file, const EFileList* list) {
  Close();
  if (!file) return 1;
  if (list && (file->GetAttributes() & modeCreate)) return OpenForCreating(file, list);
  return OpenForReading(file);
}

int EKURAArchive::OpenForReading(OSLFileObject* file) {
  int result = ERCFile::Open(file, nullptr);
  if (result != 0) return result;
  // The root level sits on an empty base list.
  CurrentDirectory.reset(new EFileList);
  if (!CurrentDirectory) return 1;
  return ReadDirectory() == 0 ? 0 : 1;
}

int EKURAArchive::OpenForCreating(OSLFileObject* file, const EFileList* list) {
  if (HasEqualNames(*list)) return 1;
  ERCFileHeader header;
  SetFileHeader(&header, ArchiveFileId, nullptr);
  int result = ERCFile::Open(file, &header);
  if (result != 0) return result;
  std::unique_ptr<EFileList> root(new EFileList);
  if (!root) return 1;
  root->Writing = 1;
  if (!root->MergeFrom(*list)) return 1;
  CurrentDirectory = std::move(root);
  return WriteDirectory() == 0 ? 0 : 1;
}

void EKURAArchive::Close() {
  CloseFile();
  while (CurrentDirectory) {
    if (CurrentDirectory->Writing) {
      ERCFile::SeekLarge(0, seekBegin);
      if (WriteDirectory() != 0) break;
    }
    CurrentDirectory = std::move(CurrentDirectory->Parent);
    if (CurrentDirectory && AscendRecord() != 0) break;
  }
  CurrentDirectory.reset();
  ERCFile::Close();
}

int EKURAArchive::GetFileList(EFileList* list) const {
  if (!CurrentDirectory || !list) return 1;
  return list->MergeFrom(*CurrentDirectory) ? 0 : 1;
}

EKURAArchive::EFileEntry* EKURAArchive::FindFile(const char* name) const {
  if (!CurrentDirectory || !name) return nullptr;
  bool found = false;
  std::uint32_t position = CurrentDirectory->FindPosition(name, &found);
  return found ? CurrentDirectory->GetAt(position)->Entry.get() : nullptr;
}

namespace {

// Parses a directory record held in memory; every field that would reach
// past the record's bytes refuses the record before anything is allocated
// for it.
class DirectoryReader {
public:
  DirectoryReader(const std::uint8_t* bytes, std::size_t size) : Next(bytes), Available(size) {}

  bool ReadExact(void* buffer, std::uint32_t size) {
    if (size > Available) return false;
    if (size) std::memcpy(buffer, Next, size);
    Next += size;
    Available -= size;
    return true;
  }

  bool Read32(std::uint32_t* value) {
    std::uint8_t bytes[4];
    if (!ReadExact(bytes, sizeof bytes)) return false;
    *value = le::Load32(bytes);
    return true;
  }

  std::uint64_t Left() const { return Available; }

private:
  const std::uint8_t* Next;
  std::size_t Available;
};

bool ReadEntry(DirectoryReader& reader, EKURAArchive::EFileList& list) {
  std::uint8_t fixed[EntryFixedSize];
  if (!reader.ReadExact(fixed, EntryFixedSize)) return false;
  std::unique_ptr<EKURAArchive::EFileEntry> entry(new (std::nothrow) EKURAArchive::EFileEntry);
  if (!entry) return false;
  entry->Length = le::Load64(fixed + EntryLengthOffset);
  entry->Attribute = le::Load32(fixed + EntryAttributeOffset);
  entry->EncodeType = le::Load32(fixed + EntryEncodeTypeOffset);
  entry->Offset = le::Load64(fixed + EntryOffsetOffset);
  std::memcpy(entry->FileTime, fixed + EntryTimeOffset, sizeof entry->FileTime);

  std::uint32_t extraLength = le::Load32(fixed + EntryExtraLengthOffset);
  if (extraLength > reader.Left()) return false;
  if (extraLength) {
    if (!entry->SetExtraData(nullptr, extraLength)) return false;
    if (!reader.ReadExact(entry->ExtraData.get(), extraLength)) return false;
  }

  std::uint32_t nameLength = 0;
  if (!reader.Read32(&nameLength)) return false;
  if (nameLength > reader.Left()) return false;
  if (nameLength) {
    std::vector<char> stored(nameLength);
    if (!reader.ReadExact(stored.data(), nameLength)) return false;
    // The text is what precedes the first zero.
    const void* zero = std::memchr(stored.data(), 0, nameLength);
    std::uint32_t textLength = zero ? std::uint32_t(static_cast<const char*>(zero) - stored.data()) : nameLength;
    bool stored8 = (entry->Attribute & AttributeUTF8Name) != 0;
    std::string name = stored8 ? archive_name::FromUTF8(stored.data(), textLength) : std::string(stored.data(), textLength);
    // A converted name ends at its first zero as well.
    name.resize(std::strlen(name.c_str()));
    if (!entry->SetName(name.data(), std::uint32_t(name.size()))) return false;
  }
  const char* name = entry->GetName();
  return list.InsertSorted(name, std::move(entry));
}

}  // namespace

int EKURAArchive::ReadDirectory() {
  if (DescendRecord(nullptr) != 0) return 1;
  if (!GetCurrentRecord()->HasId(DirEntryRecordId)) {
    AscendRecord();
    return 1;
  }
  // What can really be read: the record's length, bounded by the file.
  std::uint64_t available = GetCurrentRecord()->Length;
  std::uint64_t filePosition = GetFile()->GetLargePosition();
  std::uint64_t fileLength = GetFile()->GetLargeLength();
  std::uint64_t inFile = fileLength > filePosition ? fileLength - filePosition : 0;
  if (inFile < available) available = inFile;

  // The record is read whole (one read instead of several per entry); its
  // size is bounded by the bytes the file really holds.
  std::vector<std::uint8_t> record;
  bool ok = available <= SIZE_MAX && available <= 0xFFFFFFFFu;
  if (ok) {
    record.resize(static_cast<std::size_t>(available));
    ok = record.empty() || ERCFile::Read(record.data(), std::uint32_t(record.size())) == record.size();
  }
  DirectoryReader reader(record.data(), record.size());
  std::unique_ptr<EFileList> list(new EFileList);
  std::uint32_t count = 0;
  ok = ok && list && reader.Read32(&count) && count <= reader.Left() / EntryMinimumSize;
  if (ok) {
    list->SetCapacity(count, 0);
    for (std::uint32_t i = 0; ok && i < count; ++i) ok = ReadEntry(reader, *list);
  }
  AscendRecord();
  if (!ok) return 1;
  list->Parent = std::move(CurrentDirectory);
  CurrentDirectory = std::move(list);
  return 0;
}

int EKURAArchive::WriteDirectory() {
  if (!CurrentDirectory) return 1;
  if (DescendRecord(DirEntryRecordId) != 0) return 1;

  const EFileList& list = *CurrentDirectory;
  std::vector<std::uint8_t> bytes(EntryCountSize);
  std::uint32_t count = 0;
  bool ok = true;
  for (std::uint32_t i = 0; ok && i < list.GetSize(); ++i) {
    const EFileEntry* entry = list.GetAt(i)->Entry.get();
    if (!entry) continue;
    ++count;
    std::uint8_t fixed[EntryFixedSize];
    le::Store64(fixed + EntryLengthOffset, entry->Length);
    le::Store32(fixed + EntryAttributeOffset, entry->Attribute | AttributeUTF8Name);
    le::Store32(fixed + EntryEncodeTypeOffset, entry->EncodeType);
    le::Store64(fixed + EntryOffsetOffset, entry->Offset);
    std::memcpy(fixed + EntryTimeOffset, entry->FileTime, sizeof entry->FileTime);
    // CRC-checked types always get room for their check values, so that the
    // record keeps its size when it is rewritten with them.
    bool reserve = (entry->EncodeType & EncodeCRCCheckedBit) && entry->ExtraLength < EncodeCRCExtraLength;
    std::uint32_t extraLength = reserve ? EncodeCRCExtraLength : entry->ExtraLength;
    le::Store32(fixed + EntryExtraLengthOffset, extraLength);
    bytes.insert(bytes.end(), fixed, fixed + EntryFixedSize);
    if (reserve || !entry->ExtraData) {
      bytes.insert(bytes.end(), extraLength, 0);
    } else {
      bytes.insert(bytes.end(), entry->ExtraData.get(), entry->ExtraData.get() + extraLength);
    }

    std::uint8_t nameLength[NameLengthSize];
    if (entry->NameLength == 0) {
      le::Store32(nameLength, 0);
      bytes.insert(bytes.end(), nameLength, nameLength + NameLengthSize);
      continue;
    }
    std::string utf8;
    if (!archive_name::ToUTF8(entry->GetName(), &utf8)) {
      ok = false;
      break;
    }
    le::Store32(nameLength, std::uint32_t(utf8.size() + 1));
    bytes.insert(bytes.end(), nameLength, nameLength + NameLengthSize);
    bytes.insert(bytes.end(), utf8.begin(), utf8.end());
    bytes.push_back(0);
  }
  le::Store32(bytes.data(), count);
  if (ok && bytes.size() > 0xFFFFFFFFu) ok = false;
  if (ok && ERCFile::Write(bytes.data(), std::uint32_t(bytes.size())) != bytes.size()) {
    NoteWriteFailure();
    ok = false;
  }
  AscendRecord();
  return ok ? 0 : 1;
}

int EKURAArchive::DescendDirectory(const char* name, const EFileList* list) {
  CloseFile();
  if (!CurrentDirectory) return 1;
  EFileEntry* entry = FindFile(name);
  if (!entry || !entry->IsDirectory()) return 1;
  if (CurrentDirectory->Writing) return list ? DescendForWriting(entry, name, list) : 1;
  return DescendForReading(entry);
}

int EKURAArchive::DescendForReading(EFileEntry* entry) {
  if (!entry->HasSeekableOffset()) return 1;
  std::uint64_t saved = ERCFile::GetLargePosition();
  ERCFile::SeekLarge(static_cast<std::int64_t>(entry->Offset), seekBegin);
  if (DescendRecord(nullptr) != 0) {
    ERCFile::SeekLarge(static_cast<std::int64_t>(saved), seekBegin);
    return 1;
  }
  if (ReadDirectory() != 0) {
    // Leave the subdirectory's record again: the previous level stays usable.
    AscendRecord();
    ERCFile::SeekLarge(static_cast<std::int64_t>(saved), seekBegin);
    return 1;
  }
  CurrentDirectory->Name = entry->GetName();
  return 0;
}

int EKURAArchive::DescendForWriting(EFileEntry* entry, const char* name, const EFileList* list) {
  if (HasEqualNames(*list)) return 1;
  std::unique_ptr<EFileList> level(new EFileList);
  if (!level) return 1;
  level->Writing = 1;
  level->Name = name;
  if (!level->MergeFrom(*list)) return 1;

  entry->Offset = ERCFile::GetLargePosition();
  if (DescendRecord(FileDataRecordId) != 0) return 1;
  level->Parent = std::move(CurrentDirectory);
  CurrentDirectory = std::move(level);
  return WriteDirectory();
}

int EKURAArchive::AscendDirectory() {
  CloseFile();
  if (!CurrentDirectory) return 0;
  // The root has no level above it to return to.
  if (AtRoot()) return 1;
  if (CurrentDirectory->Writing) {
    // This seek also raises the record's length to the end of its last child.
    ERCFile::SeekLarge(0, seekBegin);
    if (WriteDirectory() != 0) return 1;
  }
  CurrentDirectory = std::move(CurrentDirectory->Parent);
  return AscendRecord();
}

// The archive as a file object: opening and closing, the directory levels,
// and the open entry, whose stream does the entry's reading and writing.
#include "archive/archive.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/archive_name.h"
#include "archive/directory_record.h"
#include "archive/entry_record.h"
#include "archive/entry_storage.h"
#include "archive/entry_stream.h"
#include "core/little_endian.h"

OSL_IMPLEMENT_CLASS(EKURAArchive, ERCFile, "EKURAArchive")

namespace {

// Whether two neighbours of a name-ordered list are equal under
// CompareNoCase: written, they would become one entry.
bool HasEqualNames(const EKURAArchive::EFileList& list) {
  // In a name-ordered list, names equal under CompareNoCase sit side by side, so one pass over
  // neighbours finds them; a list of zero or one name has none.
  for (std::uint32_t i = 1; i < list.GetSize(); ++i) {
    if (CompareNoCase(list.GetAt(i - 1)->GetBuffer(), list.GetAt(i)->GetBuffer()) == 0) return true;
  }
  return false;
}

// What every open of a file entry checks first.
Status CheckOpenable(const EKURAArchive::EFileEntry& entry) {
  if (entry.IsDirectory()) return Status(StatusCode::InvalidArgument, "a directory, not a file");
  // An encode type this build does not know is refused before any seek.
  if (!ekuraIsKnownEncodeType(entry.EncodeType)) return Status(StatusCode::Unsupported, "unknown encode type");
  return Status::Ok();
}

const Status NotOpen(StatusCode::InvalidArgument, "the archive is not open");

}  // namespace

EKURAArchive::EKURAArchive() = default;

EKURAArchive::~EKURAArchive() { Close(); }

bool EKURAArchive::AtRoot() const {
  const ERCRecordNode* record = GetCurrentRecord();
  // No current record, or one without a parent, is the root level.
  return !record || !record->Parent;
}

EntryRecord EKURAArchive::CurrentEntryRecord() { return EntryRecord(*this, GetFile()); }

// --- Opening and closing ------------------------------------------------

int EKURAArchive::Open(OSLFileObject* file, const EFileList* list) {
  Close();
  if (!file) return 1;
  // Only a list together with a file opened with modeCreate makes a new archive; any other call
  // reads the existing archive and ignores the list.
  if (list && (file->GetAttributes() & modeCreate)) return OpenForCreating(file, list);
  return OpenForReading(file);
}

int EKURAArchive::OpenForReading(OSLFileObject* file) {
  int result = ERCFile::Open(file, nullptr);
  if (result != 0) return result;
  // The root level sits on an empty base list.
  std::unique_ptr<EFileList> base(new EFileList);
  if (!base) return 1;
  Directories.Push(std::move(base));
  // ReadDirectory pushes the root's parsed level on top of the empty base list.
  return ReadDirectory() == 0 ? 0 : 1;
}

int EKURAArchive::OpenForCreating(OSLFileObject* file, const EFileList* list) {
  // Names equal apart from case would be written as one entry, so creation is refused.
  if (HasEqualNames(*list)) return 1;
  ERCFileHeader header;
  SetFileHeader(&header, ArchiveFileId, nullptr);
  int result = ERCFile::Open(file, &header);
  if (result != 0) return result;
  std::unique_ptr<EFileList> root(new EFileList);
  if (!root) return 1;
  // Writing marks a level whose directory record is rewritten when the level is left.
  root->Writing = 1;
  if (!root->MergeFrom(*list)) return 1;
  Directories.Push(std::move(root));
  // The directory is written now to take its place and rewritten on Close, once the entries carry
  // their final offsets.
  return WriteDirectory() == 0 ? 0 : 1;
}

void EKURAArchive::Close() {
  // The open entry is finished first, so its record is left before any level is.
  CloseFile();
  while (const EFileList* level = Directories.GetCurrent()) {
    if (level->Writing) {
      ERCFile::SeekLarge(0, seekBegin);
      // A level being written gets its directory rewritten at its record's start, now holding each
      // entry's offset; a failed write stops the unwinding and Clear drops the rest.
      if (WriteDirectory() != 0) break;
    }
    Directories.Pop();
    // AscendRecord follows each pop that leaves a level below; a failure stops the loop.
    if (Directories.GetCurrent() && AscendRecord() != 0) break;
  }
  Directories.Clear();
  ERCFile::Close();
}

// --- Directory levels ---------------------------------------------------

int EKURAArchive::GetFileList(EFileList* list) const {
  const EFileList* current = Directories.GetCurrent();
  if (!current || !list) return 1;
  // The caller's list receives the current level's entries through MergeFrom; no open level or a
  // null list gives 1.
  return list->MergeFrom(*current) ? 0 : 1;
}

EKURAArchive::EFileEntry* EKURAArchive::FindFile(const char* name) const {
  return name ? Directories.Find(name) : nullptr;
}

int EKURAArchive::ReadDirectory() { return ReadLevel().IsOk() ? 0 : 1; }

// Reads the directory record at the current position and makes its level
// current.
Status EKURAArchive::ReadLevel() {
  // DescendRecord(nullptr) enters whatever record starts here; its id is checked next.
  if (DescendRecord(nullptr) != 0) return Status(StatusCode::NotFound, "no record where the directory should be");
  if (!GetCurrentRecord()->HasId(DirEntryRecordId)) {
    AscendRecord();
    return Status(StatusCode::Damaged, "the level does not start with a directory record");
  }
  // What can really be read: the record's length, bounded by the file.
  std::uint64_t available = GetCurrentRecord()->Length;
  const std::uint64_t filePosition = GetFile()->GetLargePosition();
  const std::uint64_t fileLength = GetFile()->GetLargeLength();
  // Example: a record claiming 1000 bytes with 600 left in the file is read as 600 bytes.
  const std::uint64_t inFile = fileLength > filePosition ? fileLength - filePosition : 0;
  if (inFile < available) available = inFile;

  // The record is read whole (one read instead of several per entry); its
  // size is bounded by the bytes the file really holds.
  std::vector<std::uint8_t> record;
  // A record over 0xFFFFFFFF bytes, or over what size_t holds, is not read, as Read takes a 32-bit
  // count.
  bool read = available <= SIZE_MAX && available <= 0xFFFFFFFFu;
  if (read) {
    record.resize(static_cast<std::size_t>(available));
    // An empty record needs no read.
    read = record.empty() || ERCFile::Read(record.data(), std::uint32_t(record.size())) == record.size();
  }
  // Left before parsing, so the position now is where the entries' records begin.
  AscendRecord();
  if (!read) return Status(StatusCode::Damaged, "the directory record cannot be read whole");
  Expected<std::unique_ptr<EFileList>> level = directory_record::Parse(record);
  if (!level.IsOk()) return level.GetStatus();
  EFileList& list = **level;
  // No entry record of this level may start before this position; CheckRecordStart holds entries
  // to it.
  list.RecordsStart = ERCFile::GetLargePosition();
  list.RecordOffsets.reserve(list.GetSize());
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) list.RecordOffsets.push_back(list.GetAt(i)->Entry->Offset);
  // Sorted so that CheckRecordStart and CheckRecordEnd find an entry's neighbours by binary
  // search.
  std::sort(list.RecordOffsets.begin(), list.RecordOffsets.end());
  Directories.Push(level.Take());
  return Status::Ok();
}

Status EKURAArchive::CheckRecordStart(const EFileEntry& entry) {
  const EFileList& level = *Directories.GetCurrent();
  // An offset before the end of the directory record would point into it.
  if (entry.Offset < level.RecordsStart)
    return Status(StatusCode::Damaged, "the entry's record lies in the directory record");
  const auto [first, last] = std::equal_range(level.RecordOffsets.begin(), level.RecordOffsets.end(), entry.Offset);
  // Two entries with the same offset.
  if (last - first > 1) return Status(StatusCode::Damaged, "entries share one record");
  // The first record, or one whose predecessor lies before RecordsStart, has no neighbour to
  // overlap.
  if (first == level.RecordOffsets.begin() || *(first - 1) < level.RecordsStart) return Status::Ok();
  // The record before this one must end where this one starts or before.
  const std::uint64_t previous = *(first - 1);
  std::uint8_t header[16];
  ERCFile::SeekLarge(static_cast<std::int64_t>(previous), seekBegin);
  // A predecessor whose 16-byte header cannot be read is not held against this entry.
  if (ERCFile::Read(header, sizeof header) != sizeof header) return Status::Ok();
  // The previous record's content length sits in bytes 8 to 15 of its 16-byte header,
  // little-endian.
  const std::uint64_t length = le::Load64(header + 8);
  // Example: previous at 100 and this entry at 150 leave 50 bytes, 34 after the header, so a
  // previous length of 35 overlaps; the first test keeps the subtraction from wrapping when fewer
  // than 16 bytes separate them.
  if (entry.Offset - previous < sizeof header || length > entry.Offset - previous - sizeof header)
    return Status(StatusCode::Damaged, "the entry's record lies in another entry's record");
  return Status::Ok();
}

Status EKURAArchive::CheckRecordEnd(const EFileEntry& entry) const {
  const EFileList& level = *Directories.GetCurrent();
  // The first offset greater than this entry's; the last entry has no bound here.
  const auto next = std::upper_bound(level.RecordOffsets.begin(), level.RecordOffsets.end(), entry.Offset);
  if (next == level.RecordOffsets.end()) return Status::Ok();
  // Offset, header and contents, none past the next record's start.
  const std::uint64_t room = *next - entry.Offset;
  // The current record is this entry's, entered by the caller: with the next record at 200 and
  // this one at 150, room is 50 and a length up to 34 fits; the first test keeps the subtraction
  // from wrapping.
  if (room < 16 || GetCurrentRecord()->Length > room - 16)
    return Status(StatusCode::Damaged, "the entry's record reaches into another entry's record");
  return Status::Ok();
}

int EKURAArchive::WriteDirectory() { return WriteLevel().IsOk() ? 0 : 1; }

// Writes the current level's directory record at the current position.
Status EKURAArchive::WriteLevel() {
  const EFileList* level = Directories.GetCurrent();
  if (!level) return NotOpen;
  // DescendRecord with an id starts a new record of that id at the current position.
  if (DescendRecord(DirEntryRecordId) != 0)
    return Status(StatusCode::IoError, "the directory record cannot be started");
  Expected<std::vector<std::uint8_t>> bytes = directory_record::Serialize(*level);
  Status written = bytes.GetStatus();
  if (written.IsOk() && ERCFile::Write(bytes->data(), std::uint32_t(bytes->size())) != bytes->size()) {
    NoteWriteFailure();
    written = Status(StatusCode::IoError, "the directory record was not written whole");
  }
  // The record is left in every case, so a failed write does not leave it entered.
  AscendRecord();
  return written;
}

int EKURAArchive::DescendDirectory(const char* name, const EFileList* list) {
  CloseFile();
  const EFileList* current = Directories.GetCurrent();
  if (!current) return 1;
  EFileEntry* entry = FindFile(name);
  if (!entry || !entry->IsDirectory()) return 1;
  // A level being written descends only with a list of the new level's names; a level being read
  // needs none.
  if (current->Writing) return list && DescendForWriting(*entry, name, list).IsOk() ? 0 : 1;
  return DescendInto(*entry).IsOk() ? 0 : 1;
}

Status EKURAArchive::DescendInto(const EFileEntry& entry) {
  CloseFile();
  const EFileList* current = Directories.GetCurrent();
  if (!current) return NotOpen;
  if (current->Writing) return Status(StatusCode::InvalidArgument, "a level being written has no directory to read");
  if (!entry.IsDirectory()) return Status(StatusCode::InvalidArgument, "a file, not a directory");
  if (!entry.HasSeekableOffset()) return Status(StatusCode::NotFound, "the directory's record lies beyond any seek");
  // Saved so that each failure below puts the position back where it was.
  const std::uint64_t saved = ERCFile::GetLargePosition();
  if (Status own = CheckRecordStart(entry); own.Failed()) {
    ERCFile::SeekLarge(static_cast<std::int64_t>(saved), seekBegin);
    return own;
  }
  ERCFile::SeekLarge(static_cast<std::int64_t>(entry.Offset), seekBegin);
  if (DescendRecord(nullptr) != 0) {
    ERCFile::SeekLarge(static_cast<std::int64_t>(saved), seekBegin);
    return Status(StatusCode::NotFound, "no record at the directory's offset");
  }
  // Measures the record just entered against the next entry's offset before its directory is read.
  Status read = CheckRecordEnd(entry);
  if (read.IsOk()) read = ReadLevel();
  if (read.Failed()) {
    // Leave the subdirectory's record again: the previous level stays usable.
    AscendRecord();
    ERCFile::SeekLarge(static_cast<std::int64_t>(saved), seekBegin);
    return read;
  }
  // A level that lost its name would report another directory.
  EFileList* level = Directories.GetCurrent();
  level->Name = entry.GetName();
  // A copy shorter than the name means the copy failed; the level is popped, the record left and
  // the position restored.
  if (level->Name.GetLength() != EString::TextLength(entry.GetName())) {
    Directories.Pop();
    AscendRecord();
    ERCFile::SeekLarge(static_cast<std::int64_t>(saved), seekBegin);
    return Status(StatusCode::OutOfMemory);
  }
  return Status::Ok();
}

Status EKURAArchive::DescendForWriting(EFileEntry& entry, const char* name, const EFileList* list) {
  // Names equal apart from case would be written as one entry.
  if (HasEqualNames(*list)) return Status(StatusCode::InvalidArgument, "two names of the level are equal");
  std::unique_ptr<EFileList> level(new EFileList);
  if (!level) return Status(StatusCode::OutOfMemory);
  level->Writing = 1;
  level->Name = name;
  if (level->Name.GetLength() != EString::TextLength(name) || !level->MergeFrom(*list)) return Status(StatusCode::OutOfMemory);

  // The directory's entry in the parent level takes this position as its offset, which the
  // parent's directory record carries once rewritten.
  entry.Offset = ERCFile::GetLargePosition();
  // The subdirectory is a FileDataRecordId record holding its own directory record, which
  // WriteLevel starts inside it.
  if (DescendRecord(FileDataRecordId) != 0)
    return Status(StatusCode::IoError, "the directory's record cannot be started");
  Directories.Push(std::move(level));
  // The new level's directory is written now and rewritten on AscendDirectory, as the root's is on
  // Close.
  return WriteLevel();
}

int EKURAArchive::AscendDirectory() {
  CloseFile();
  const EFileList* current = Directories.GetCurrent();
  if (!current) return 0;
  // The root has no level above it to return to.
  if (AtRoot()) return 1;
  if (current->Writing) {
    // This seek also raises the record's length to the end of its last child.
    ERCFile::SeekLarge(0, seekBegin);
    if (WriteDirectory() != 0) return 1;
  }
  Directories.Pop();
  // Leaves the subdirectory's own record, entered by DescendInto or DescendForWriting.
  return AscendRecord();
}

// --- The open entry -----------------------------------------------------

int EKURAArchive::OnProgress(std::uint64_t, std::uint64_t) { return 0; }

int EKURAArchive::OpenFile(const char* name, const char* password, int streamed) {
  if (Stream) CloseFile();
  const EFileList* current = Directories.GetCurrent();
  if (!current) return 1;
  EFileEntry* entry = FindFile(name);
  if (!entry || CheckOpenable(*entry).Failed()) return 1;
  int stopValue = 0;
  const Status opened = current->Writing ? OpenEntryForWriting(*entry, password)
                                         : OpenEntryForReading(*entry, password, streamed != 0, &stopValue);
  if (opened.IsOk()) return 0;
  // A stop asked for by OnProgress returns the hook's own value; any other failure returns 1.
  return opened == StatusCode::Cancelled ? stopValue : 1;
}

Status EKURAArchive::OpenEntry(const EFileEntry& entry, const PassPhrase& passPhrase, int streamed) {
  if (Stream) CloseFile();
  const EFileList* current = Directories.GetCurrent();
  if (!current) return NotOpen;
  if (Status openable = CheckOpenable(entry); openable.Failed()) return openable;
  if (!current->Writing) {
    int stopValue = 0;
    return OpenEntryForReading(entry, passPhrase, streamed != 0, &stopValue);
  }
  // The level's own entry takes the offset, length and check values that
  // its directory record is rewritten with.
  EFileEntry* own = FindFile(entry.GetName());
  if (!own) return Status(StatusCode::NotFound, "no entry of that name in the level being written");
  return OpenEntryForWriting(*own, passPhrase);
}

Status EKURAArchive::OpenEntryForReading(const EFileEntry& entry, const PassPhrase& passPhrase, bool streamed,
                                         int* stopValue) {
  // An offset that a signed 64-bit seek cannot reach is refused before any seek.
  if (!entry.HasSeekableOffset()) return Status(StatusCode::NotFound, "the entry's record lies beyond any seek");
  // A failed descent leaves the record stack as it was; every later access
  // seeks by offset, so the position needs no restoring.
  if (Status own = CheckRecordStart(entry); own.Failed()) return own;
  ERCFile::SeekLarge(static_cast<std::int64_t>(entry.Offset), seekBegin);
  if (DescendRecord(nullptr) != 0) return Status(StatusCode::NotFound, "no record at the entry's offset");
  if (Status own = CheckRecordEnd(entry); own.Failed()) {
    AscendRecord();
    return own;
  }
  // Each call stores the hook's value in the caller's stopValue, so after a cancellation OpenFile
  // returns the last value the hook gave.
  const auto progress = [this, stopValue](std::uint64_t done, std::uint64_t total) {
    *stopValue = OnProgress(done, total);
    return *stopValue;
  };
  Expected<std::unique_ptr<EntryStream>> stream =
      entry_storage::OpenReader(CurrentEntryRecord(), entry, passPhrase, streamed, progress);
  if (!stream.IsOk()) {
    // Leave the entry's record again, so that the directory's offsets
    // resolve against the directory's own record.
    AscendRecord();
    return stream.GetStatus();
  }
  Stream = stream.Take();
  return Status::Ok();
}

Status EKURAArchive::OpenEntryForWriting(EFileEntry& entry, const PassPhrase& passPhrase) {
  // The entry's record starts at the current position; the level's entry keeps the offset for the
  // directory's rewrite.
  entry.Offset = ERCFile::GetLargePosition();
  if (DescendRecord(FileDataRecordId) != 0) return Status(StatusCode::IoError, "the entry's record cannot be started");
  Expected<std::unique_ptr<EntryStream>> stream = entry_storage::OpenWriter(CurrentEntryRecord(), entry, passPhrase);
  if (!stream.IsOk()) {
    AscendRecord();
    return stream.GetStatus();
  }
  Stream = stream.Take();
  return Status::Ok();
}

int EKURAArchive::CloseFile() { return CloseEntry().IsOk() ? 0 : 1; }

Status EKURAArchive::CloseEntry() {
  if (!Stream) return Status::Ok();
  const ERCRecordNode* record = GetCurrentRecord();
  // Whether the record is open for writing is read before the stream finishes.
  const bool writing = record && record->Writing;
  // The stream goes before the record is left: AscendRecord measures the
  // record through the (virtual) file operations of this object.
  std::unique_ptr<EntryStream> stream = std::move(Stream);
  // Finish's status is CloseEntry's result; the record is left whether it succeeded or not.
  const Status finished = stream->Finish();
  stream.reset();
  if (writing && finished.Failed()) NoteWriteFailure();
  AscendRecord();
  return finished;
}

// --- File operations: the open entry's, else the current record's -------

std::uint32_t EKURAArchive::Read(void* buffer, std::uint32_t count) {
  // While an entry is open, every file operation goes to its stream; otherwise to the record file
  // underneath.
  return Stream ? Stream->Read(buffer, count) : ERCFile::Read(buffer, count);
}

std::uint32_t EKURAArchive::Write(const void* buffer, std::uint32_t count) {
  return Stream ? Stream->Write(buffer, count) : ERCFile::Write(buffer, count);
}

std::uint64_t EKURAArchive::CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer,
                                   std::uint32_t bufferSize) {
  return Stream ? Stream->CopyTo(target, count, buffer, bufferSize)
                : OSLFileObject::CopyTo(target, count, buffer, bufferSize);
}

std::uint64_t EKURAArchive::GetLargeLength() { return Stream ? Stream->GetLength() : ERCFile::GetLargeLength(); }

// Keeps only the low 32 bits of the length.
std::uint32_t EKURAArchive::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t EKURAArchive::SeekLarge(std::int64_t offset, int origin) {
  return Stream ? Stream->Seek(offset, origin) : ERCFile::SeekLarge(offset, origin);
}

std::uint32_t EKURAArchive::Seek(std::int32_t offset, int origin) {
  // The 32-bit offset is widened with its sign, so negative relative seeks keep their direction.
  return static_cast<std::uint32_t>(SeekLarge(offset, origin));
}

std::uint64_t EKURAArchive::GetLargePosition() {
  return Stream ? Stream->GetPosition() : ERCFile::GetLargePosition();
}

std::uint32_t EKURAArchive::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

OSLFileObject* EKURAArchive::Duplicate() { return Stream ? Stream->Duplicate() : ERCFile::Duplicate(); }

OSLFileObject* EKURAArchive::OpenRelativeFile(const char16_t* name, std::uint32_t) {
  if (!name) return nullptr;
  // Archive names are looked up in their narrow form, so the UTF-16 name is converted first.
  const std::string ansi = archive_name::FromUTF16(name);
  const EFileEntry* entry = FindFile(ansi.c_str());
  if (!entry || !entry->HasSeekableOffset()) return nullptr;
  // The lookup is done on a duplicate, which the caller owns once it is returned entered into the
  // entry's record.
  std::unique_ptr<ERCFile> copy(static_cast<ERCFile*>(ERCFile::Duplicate()));
  if (!copy) return nullptr;
  // With an entry open, the duplicate first leaves that entry's record, so the offset resolves
  // against the directory's level.
  if (Stream) copy->AscendRecord();
  copy->SeekLarge(static_cast<std::int64_t>(entry->Offset), seekBegin);
  // On failure the unique_ptr deletes the duplicate.
  if (copy->DescendRecord(nullptr) != 0) return nullptr;
  return copy.release();
}

/*
 * Reads and writes a container made of a fixed header followed by nested, length-prefixed records,
 * and presents the current record as a file of its own. Open writes or checks the header and
 * pushes a top-level node. DescendRecord and AscendRecord push and pop nodes on a stack linked
 * through Parent; each node holds its record's content start, length and id. Reads, writes and
 * seeks are measured against the top node, and positions are reported relative to its start. A
 * record being written has its length stored into its header when it is ascended.
 */
#include "archive/record_file.h"

#include <cstring>
#include <new>

#include "core/little_endian.h"
#include "platform/debug_output.h"

OSL_IMPLEMENT_CLASS(ERCFile, OSLFileObject, "ERCFile")

namespace {

// Compared byte for byte on open and copied into every header written; all eight bytes take part
// in the match.
constexpr std::uint8_t Magic[ERCFileHeader::MagicSize] = {'O', 'k', 'l', 'a', 'n', 0x1A, 0x00, 0x00};

constexpr char HeaderWriteFailedMessage[] = "ファイルヘッダの書き出しに失敗しました。\n";
constexpr char HeaderReadFailedMessage[] = "ファイルヘッダの読み込みに失敗しました。\n";
constexpr char BadHeaderMessage[] = "不正なファイルヘッダです。\n";

struct DefaultDescription {
  std::uint32_t FileId;
  const char* Text;
};

// The first matching id wins.
constexpr DefaultDescription DefaultDescriptions[] = {
    {ArchiveFileId, "EKURA-Archive file"},
    {0x03000100, "EKURA-Image file"},
    {0x03001100, "EKURA-Surface file"},
    {0x03001200, "EKURA-Model file"},
};
constexpr char UndefinedDescription[] = "undefined ERC file";

}  // namespace

// Header fields are little-endian at fixed offsets; Open accepts a file only if the reserved word
// reads zero.
std::uint32_t ERCFileHeader::GetFileId() const { return le::Load32(Bytes + FileIdOffset); }

std::uint32_t ERCFileHeader::GetReserved() const { return le::Load32(Bytes + ReservedOffset); }

bool ERCFileHeader::HasMagic() const { return std::memcmp(Bytes + MagicOffset, Magic, MagicSize) == 0; }

const char* ERCDefaultDescription(std::uint32_t fileId) {
  for (const DefaultDescription& d : DefaultDescriptions) {
    if (d.FileId == fileId) return d.Text;
  }
  return UndefinedDescription;
}

// A null description takes the id's default; the text is cut at MaxDescriptionBytes and the rest
// of the header is zero-filled.
void SetFileHeader(ERCFileHeader* header, std::uint32_t fileId, const char* description) {
  std::memcpy(header->Bytes + ERCFileHeader::MagicOffset, Magic, sizeof Magic);
  le::Store32(header->Bytes + ERCFileHeader::FileIdOffset, fileId);
  le::Store32(header->Bytes + ERCFileHeader::ReservedOffset, 0);
  if (!description) description = ERCDefaultDescription(fileId);
  std::uint32_t n = 0;
  while (n < ERCFileHeader::MaxDescriptionBytes && description[n] != '\0') ++n;
  std::memcpy(header->Bytes + ERCFileHeader::DescriptionOffset, description, n);
  std::memset(header->Bytes + ERCFileHeader::DescriptionOffset + n, 0,
              ERCFileHeaderSize - ERCFileHeader::DescriptionOffset - n);
}

// Ids are fixed-size byte fields compared with memcmp, not zero-terminated strings.
bool ERCRecordNode::HasId(const char* id) const { return std::memcmp(Id, id, ERCRecordIdSize) == 0; }

ERCFile::~ERCFile() { Close(); }

void ERCFile::SetAttributeWord(std::uint32_t attributes) { Attributes = attributes; }

bool ERCFile::IsWriteMode() const { return (GetAttributes() & modeCreate) != 0; }

// Absolute container position minus the top record's content start; 0 when no file or record is
// open.
std::uint64_t ERCFile::RecordPosition() const {
  if (!File || !CurrentRecord) return 0;
  return File->GetLargePosition() - CurrentRecord->Start;
}

// The new node becomes the top and owns the old top through Parent, so popping is a move of
// Parent.
void ERCFile::PushNode(std::int32_t writing, const std::uint8_t* id, std::uint64_t start, std::uint64_t length) {
  // Plain records come from the ordinary allocator.
  std::unique_ptr<ERCRecordNode> node(new ERCRecordNode);
  node->Writing = writing;
  node->Start = start;
  if (id) std::memcpy(node->Id, id, ERCRecordIdSize);
  node->Length = length;
  node->Parent = std::move(CurrentRecord);
  CurrentRecord = std::move(node);
}

// Returns 0 on success and 1 on failure, closing any previous container first. Write mode needs
// both modeCreate on the file and a header; a created file given no header is read instead.
int ERCFile::Open(OSLFileObject* file, const ERCFileHeader* header) {
  Close();
  if (!file) return 1;
  File = file;
  WriteFailed = false;
  std::uint32_t attributes = file->GetAttributes();

  if ((attributes & modeCreate) && header) {
    SetAttributeWord(attributes);
    Header = *header;
    if (File->Write(Header.Bytes, ERCFileHeaderSize) < ERCFileHeaderSize) {
      platform::DebugOutput(HeaderWriteFailedMessage);
      File = nullptr;
      return 1;
    }
    // The top-level node starts just past the file header with length 0; it grows as seeks and
    // ascends record the position.
    PushNode(1, nullptr, File->GetLargePosition(), 0);
    return 0;
  }

  // Clearing modeCreate makes IsWriteMode false, so writes stay clamped to the current record.
  SetAttributeWord(attributes & ~modeCreate);
  if (File->Read(Header.Bytes, ERCFileHeaderSize) < ERCFileHeaderSize) {
    platform::DebugOutput(HeaderReadFailedMessage);
    File = nullptr;
    return 1;
  }
  if (Header.GetReserved() != 0 || !Header.HasMagic()) {
    platform::DebugOutput(BadHeaderMessage);
    File = nullptr;
    return 1;
  }
  // The top-level length comes from the file, not from bytes 56-63.
  std::uint64_t start = File->GetLargePosition();
  std::uint64_t fileLength = File->GetLargeLength();
  // With content start S and file length L the top record holds L - S bytes, or 0 if the file is
  // shorter.
  PushNode(0, nullptr, start, fileLength > start ? fileLength - start : 0);
  return 0;
}

// Ascends every open record so that written lengths reach their headers, then drops any nodes left
// and the owned duplicate file.
void ERCFile::Close() {
  if (File) {
    while (CurrentRecord) {
      if (AscendRecord() != 0) break;
    }
  }
  while (CurrentRecord) CurrentRecord = std::move(CurrentRecord->Parent);
  OwnedFile.reset();
  File = nullptr;
}

// Returns 1 with no open container; otherwise the mode's own descend result.
int ERCFile::DescendRecord(const char* id) {
  if (!File || !CurrentRecord) return 1;
  return IsWriteMode() ? DescendForWriting(id) : DescendForReading(id);
}

// Writes a zeroed header carrying only the id as a placeholder; AscendRecord fills in the length
// later. The new node's Start is the first content byte after that header.
int ERCFile::DescendForWriting(const char* id) {
  std::uint8_t header[ERCRecordHeaderSize] = {};
  if (id) std::memcpy(header, id, ERCRecordIdSize);
  if (File->Write(header, ERCRecordHeaderSize) < ERCRecordHeaderSize) {
    WriteFailed = true;
    return 1;
  }
  PushNode(1, header, File->GetLargePosition(), 0);
  return 0;
}

// Reads through this object's own Read, so the header never comes from
// outside the current record.
bool ERCFile::ReadRecordHeader(std::uint8_t* id, std::uint64_t* length) {
  std::uint8_t header[ERCRecordHeaderSize];
  if (Read(header, ERCRecordHeaderSize) < ERCRecordHeaderSize) return false;
  std::memcpy(id, header, ERCRecordIdSize);
  *length = le::Load64(header + ERCRecordIdSize);
  return true;
}

int ERCFile::DescendForReading(const char* id) {
  std::uint8_t recordId[ERCRecordIdSize];
  std::uint64_t length = 0;
  if (!ReadRecordHeader(recordId, &length)) return 1;
  // A null id takes the next record whatever its id; otherwise siblings are skipped by their
  // lengths until an id matches.
  while (id && std::memcmp(recordId, id, ERCRecordIdSize) != 0) {
    // A sibling that claims more than the rest of the record (the to-the-end
    // length included) cannot be skipped; a huge length would otherwise seek
    // backwards and could revisit the same header forever.
    std::uint64_t position = RecordPosition();
    std::uint64_t left = position < CurrentRecord->Length ? CurrentRecord->Length - position : 0;
    if (length > left) return 1;
    // The header read left the position at the sibling's content, so skipping its length lands on
    // the next header.
    File->SeekLarge(static_cast<std::int64_t>(length), seekCurrent);
    if (!ReadRecordHeader(recordId, &length)) return 1;
  }
  // The record's first content byte: where the header read stopped.
  std::uint64_t position = RecordPosition();
  std::uint64_t start = CurrentRecord->Start + position;
  // A record lies inside its parent, and the top level ends with the file.
  std::uint64_t left = position < CurrentRecord->Length ? CurrentRecord->Length - position : 0;
  // The to-the-end marker becomes the bytes from the content start to the file's end, capped at
  // what the parent has left.
  if (length == ERCLengthToEndOfFile) {
    std::uint64_t fileLength = File->GetLargeLength();
    length = fileLength > start ? fileLength - start : 0;
    if (length > left) length = left;
  }
  // A length that claims more is damage (a file cut short, a broken
  // length): its tail would be other records' bytes, or none at all.
  if (length > left) return 1;
  PushNode(0, recordId, start, length);
  return 0;
}

// Always returns 0; a failed header write only sets WriteFailed.
int ERCFile::AscendRecord() {
  if (!CurrentRecord) return 0;
  if (File && CurrentRecord->Writing) {
    // A written record's length is the larger of its furthest seek and the current position.
    std::uint64_t position = GetLargePosition();
    if (position > CurrentRecord->Length) CurrentRecord->Length = position;
    std::uint8_t header[ERCRecordHeaderSize];
    std::memcpy(header, CurrentRecord->Id, ERCRecordIdSize);
    le::Store64(header + ERCRecordIdSize, CurrentRecord->Length);
    File->SeekLarge(static_cast<std::int64_t>(CurrentRecord->Start - ERCRecordHeaderSize), seekBegin);
    if (File->Write(header, ERCRecordHeaderSize) < ERCRecordHeaderSize) WriteFailed = true;
  }
  // Moves to this record's end in its own frame, so that after the pop the parent continues right
  // after the record's content.
  if (File) SeekLarge(static_cast<std::int64_t>(GetLargeLength()), seekBegin);
  CurrentRecord = std::move(CurrentRecord->Parent);
  return 0;
}

// Caps a count at the bytes left in the top record: with Length 100 and position 90 a request of
// 16 becomes 10; at or past the end it becomes 0.
std::uint32_t ERCFile::LimitToRecord(std::uint32_t count) const {
  std::uint64_t position = RecordPosition();
  if (position >= CurrentRecord->Length) return 0;
  std::uint64_t left = CurrentRecord->Length - position;
  return left < count ? static_cast<std::uint32_t>(left) : count;
}

std::uint32_t ERCFile::Read(void* buffer, std::uint32_t count) {
  if (!File || !CurrentRecord) return 0;
  count = LimitToRecord(count);
  if (count == 0) return 0;
  return File->Read(buffer, count);
}

// The same clamp as Read, done in 64 bits before the copy goes to the underlying file.
std::uint64_t ERCFile::CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize) {
  if (!File || !CurrentRecord) return 0;
  const std::uint64_t position = RecordPosition();
  if (position >= CurrentRecord->Length) return 0;
  const std::uint64_t left = CurrentRecord->Length - position;
  return File->CopyTo(target, left < count ? left : count, buffer, bufferSize);
}

// In write mode writes are not clamped; the record's length catches up at the next seek, ascend or
// SetEndOfFile.
std::uint32_t ERCFile::Write(const void* buffer, std::uint32_t count) {
  if (!File || !CurrentRecord) return 0;
  // A container opened for reading may overwrite bytes inside the current
  // record but never extend it.
  if (!IsWriteMode()) count = LimitToRecord(count);
  if (count == 0) return 0;
  return File->Write(buffer, count);
}

std::uint64_t ERCFile::SeekLarge(std::int64_t offset, int origin) {
  if (!File || !CurrentRecord) return 0;
  ERCRecordNode& node = *CurrentRecord;
  // The current position matters only to a record being written (its
  // extent) and to relative seeks; reading seeks skip the query.
  std::uint64_t position = (node.Writing || origin == seekCurrent) ? RecordPosition() : 0;
  // Bytes written past the stored length are counted first, so seekEnd measures the real end.
  if (node.Writing && position > node.Length) node.Length = position;

  std::uint64_t base = 0;
  switch (origin) {
    case seekCurrent: base = position; break;
    case seekEnd: base = node.Length; break;
    default: break;
  }
  // The sum is taken in 64 unsigned bits, so that a far forward target stays
  // far forward; a target before the record's start would leave the record
  // and stops at the start instead.
  const std::uint64_t magnitude = offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
  // Example: base 10 with offset -15 gives 0, and with offset 5 gives 15.
  std::uint64_t wanted = offset < 0 ? (magnitude > base ? 0 : base - magnitude) : base + magnitude;
  // Past the end, a record being written grows to the target, while a record being read stops at
  // its end.
  if (wanted > node.Length) {
    if (node.Writing) {
      node.Length = wanted;
    } else {
      wanted = node.Length;
    }
  }
  // The result is the position the underlying file reached, turned back into a record position.
  return File->SeekLarge(static_cast<std::int64_t>(node.Start + wanted), seekBegin) - node.Start;
}

std::uint32_t ERCFile::Seek(std::int32_t offset, int origin) {
  // The 32-bit forms cast the 64-bit results and keep only the low 32 bits.
  return static_cast<std::uint32_t>(SeekLarge(offset, origin));
}

std::uint64_t ERCFile::GetLargeLength() { return CurrentRecord ? CurrentRecord->Length : 0; }

std::uint32_t ERCFile::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t ERCFile::GetLargePosition() { return RecordPosition(); }

std::uint32_t ERCFile::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

// Truncates the record at the current position, then the underlying file at the same point.
int ERCFile::SetEndOfFile() {
  if (!File || !CurrentRecord) return 1;
  CurrentRecord->Length = RecordPosition();
  return File->SetEndOfFile();
}

// The copy owns a duplicate of the underlying file and a deep copy of the node stack, so the two
// objects move and ascend independently; null if either cannot be made.
OSLFileObject* ERCFile::Duplicate() {
  if (!File || !CurrentRecord) return nullptr;
  std::unique_ptr<OSLFileObject> file(File->Duplicate());
  if (!file) return nullptr;
  std::unique_ptr<ERCFile> copy(new ERCFile);
  if (!copy) return nullptr;
  // The absolute position is carried over, because the copied nodes keep the same absolute starts.
  file->SeekLarge(static_cast<std::int64_t>(File->GetLargePosition()), seekBegin);
  copy->SetAttributeWord(GetAttributes());
  copy->Header = Header;
  copy->File = file.get();
  copy->OwnedFile = std::move(file);

  // Copy the stack, keeping its order: the copy's top is this object's top.
  std::unique_ptr<ERCRecordNode>* slot = &copy->CurrentRecord;
  for (const ERCRecordNode* node = CurrentRecord.get(); node; node = node->Parent.get()) {
    std::unique_ptr<ERCRecordNode> twin(new ERCRecordNode);
    twin->Writing = node->Writing;
    twin->Start = node->Start;
    std::memcpy(twin->Id, node->Id, ERCRecordIdSize);
    twin->Length = node->Length;
    *slot = std::move(twin);
    slot = &(*slot)->Parent;
  }
  return copy.release();
}

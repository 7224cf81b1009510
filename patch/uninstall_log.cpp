#include "patch/uninstall_log.h"

#include <cstring>
#include <string_view>

#include "core/heap_failures.h"
#include "core/path.h"
#include "core/stream_buffer.h"
#include "files/file_object.h"
#include "files/file_status.h"
#include "files/memory_file.h"
#include "files/stream_buffer_file.h"
#include "patch/path_separator.h"
#include "platform/file_system.h"
#include "text/encoding/encoding.h"

namespace {

constexpr char16_t SetupTag[] = u"setup";          // matched without case
constexpr char16_t DirectoryTag[] = u"directory";  // matched exactly
constexpr char16_t FileTag[] = u"file";            // matched exactly
constexpr char16_t PathAttribute[] = u"path";
constexpr std::uint32_t LogWriteCapacity = 0x10000;  // the least; grows as needed
constexpr std::uint32_t LogWriteCapacityLimit = 0x40000000;
constexpr std::uint32_t LogBytesPerAddedRecord = 64;
// No installer writes a log this large; a file that is (or a device that
// never ends) is not read into memory.
constexpr std::uint64_t LogSizeLimit = 0x10000000;

// A UTF-16 log's byte-order mark, its first "<" and its declaration's
// start, as little-endian bytes; the declaration it is written back with.
constexpr char Utf16Mark[] = "\xFF\xFE";
constexpr char Utf16Open[] = "<";  // with its terminating zero: two bytes
constexpr char Utf16Declaration[] = "<\0?\0x\0m\0l\0";
constexpr char16_t Utf16DeclarationLine[] = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n";

constexpr char LogNotAFile[] = "the uninstall log is not a plain file";
constexpr char LogReadOnly[] = "the uninstall log is read-only";
constexpr char LogTooLarge[] = "the uninstall log is too large";
constexpr char LogNotOpened[] = "the uninstall log does not open for reading and writing";
constexpr char LogNotRead[] = "the uninstall log could not be read";
constexpr char LogUnreadable[] = "the uninstall log does not read as a whole document";
constexpr char LogNotWritten[] = "the new uninstall log could not be written whole";

bool HasTag(const EDescription& node, const char16_t* tag) { return node.GetTag().Compare(tag) == 0; }

// The node's `path` value in place (what GetAttribute would copy), or null
// when it has none.
const EWideString* PathValue(const EDescription& node) {
  const int count = node.GetAttributeCount();
  for (int i = 0; i < count; ++i) {
    const AttributeRecord* attribute = node.GetAttributeAt(i);
    if (attribute && attribute->Name.Compare(PathAttribute) == 0) return attribute->Value.get();
  }
  return nullptr;
}

// Whether a new record holds its tag and the whole name: one that lost
// either for want of memory would be written back as something else.
bool IsWholeRecord(const EDescription& record, const EWideString& name) {
  const EWideString* path = PathValue(record);
  return HasTag(record, FileTag) && path && path->GetLength() == name.GetLength();
}

// The rewritten log is collected in memory: room for the log as read, the
// records added and some change in layout, so that it is not copied while
// it grows.
std::uint32_t LogWriteCapacityFor(std::uint64_t readLength, std::uint32_t added) {
  const std::uint64_t wanted = readLength + readLength / 8 + std::uint64_t(added) * LogBytesPerAddedRecord;
  if (wanted < LogWriteCapacity) return LogWriteCapacity;
  return wanted > LogWriteCapacityLimit ? LogWriteCapacityLimit : static_cast<std::uint32_t>(wanted);
}

// Queues at most `limit` bytes of the file from its position; false when it
// holds more (or a read failed before its end).
bool ReadBounded(OSLFileObject* file, EStreamBuffer& buffer, std::uint64_t limit) {
  if (!file) return true;
  // A file that tells its length is read in one piece into one block (a
  // large log would otherwise take hundreds of reads, and the reader would
  // join the blocks again); whatever is left is read piece by piece.
  const std::uint64_t length = file->GetLargeLength();
  const std::uint64_t position = file->GetLargePosition();
  const std::uint64_t rest = length > position ? length - position : 0;
  std::uint64_t total = 0;
  if (rest > 0 && rest <= limit) {
    if (std::uint8_t* room = buffer.PutBuffer(static_cast<std::uint32_t>(rest))) {
      const std::uint32_t got = file->Read(room, static_cast<std::uint32_t>(rest));
      buffer.Flush(got);
      total = got;
    }
  }
  for (;;) {
    std::uint8_t* room = buffer.PutBuffer(StreamBufferFileChunk);
    if (!room) return false;
    const std::uint32_t got = file->Read(room, StreamBufferFileChunk);
    buffer.Flush(got);
    total += got;
    if (total > limit) return false;
    if (got < StreamBufferFileChunk) return true;
  }
}

// The form a log's bytes come in, found from its first bytes.
struct LogForm {
  int Encoding = encUTF8;      // the encoding it is written back in
  bool ByteOrderMark = false;  // a UTF-16 log that starts with one
  bool Contradicted = false;   // 8-bit bytes whose declaration says utf-16
};

bool StartsWith(const std::uint8_t* bytes, std::uint32_t length, const char* prefix, std::uint32_t prefixLength) {
  return length >= prefixLength && std::memcmp(bytes, prefix, prefixLength) == 0;
}

// A log in UTF-16 (little-endian, as Windows writes it) starts with its
// byte-order mark or, without one, with "<" as a unit: no 8-bit encoding
// has a zero byte there. Such a log is no 8-bit text whatever its
// declaration says, and 8-bit text is none in UTF-16.
LogForm FindLogForm(const std::uint8_t* bytes, std::uint32_t length) {
  LogForm form;
  if (!bytes) return form;
  const bool mark = StartsWith(bytes, length, Utf16Mark, 2);
  if (mark || StartsWith(bytes, length, Utf16Open, 2)) {
    form.Encoding = encUTF16;
    form.ByteOrderMark = mark;
    return form;
  }
  const char* text = reinterpret_cast<const char*>(bytes);
  form.Contradicted = GetDocumentEncoding(text, length, formatDocument, encUTF8) == encUTF16;
  return form;
}

OSLResult LoadLog(EDescription& root, OSLFileObject* file, bool* lossless, bool* complete, LogForm* form) {
  EStreamBuffer buffer;
  const bool whole = ReadBounded(file, buffer, LogSizeLimit);
  if (complete) *complete = whole;
  std::uint32_t size = 0;
  const std::uint8_t* bytes = buffer.GetBuffer(0, &size);
  const LogForm found = FindLogForm(bytes, size);
  if (form) *form = found;
  int format = formatDocument;
  if (found.Encoding == encUTF16) {
    // The mark is no text of the log; the declaration, if any, is read
    // past as the reader reads it past in any other log.
    if (found.ByteOrderMark) buffer.Consume(2);
    const std::uint8_t* units = buffer.GetBuffer(0, &size);
    format = units && StartsWith(units, size, Utf16Declaration, sizeof Utf16Declaration - 1) ? formatXML
                                                                                            : formatEscaped;
  }
  // Only a tree that holds everything the file says may be written back:
  // the reader tells whether any byte turned into another character.
  const OSLResult result = root.ReadDescription(buffer, format, found.Encoding, lossless);
  if (lossless && (!whole || found.Contradicted)) *lossless = false;
  return result;
}

}  // namespace

OSLResult LoadUninstallLog(EDescription& root, OSLFileObject* file) {
  return LoadLog(root, file, nullptr, nullptr, nullptr);
}

EDescription* FindInstallDirectoryNode(const EDescription& root, const EWideString& path) {
  EDescription* setup = root.FindChild(0, SetupTag, nullptr);
  return setup ? FindDirectoryNode(*setup, path) : nullptr;
}

EDescription* FindDirectoryNode(const EDescription& node, const EWideString& path) {
  const int count = node.GetChildCount();
  for (int i = 0; i < count; ++i) {
    EDescription* child = node.GetChildAt(i);
    if (!child || !HasTag(*child, DirectoryTag)) continue;
    const EWideString own = child->GetAttribute(PathAttribute, nullptr);
    if (own.CompareNoCase(path) == 0) return child;
    const std::uint32_t n = own.GetLength();
    if (path.Left(n).CompareNoCase(own) != 0) continue;
    const std::uint32_t restStart = path[n] == char16_t(PathSeparator) ? n + 1 : n;
    if (EDescription* found = FindDirectoryNode(*child, path.Middle(restStart))) return found;
  }
  return nullptr;
}

bool AddFileEntry(EDescription& directory, const EWideString& name) {
  const int count = directory.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const EDescription* child = directory.GetChildAt(i);
    if (!child || !HasTag(*child, FileTag)) continue;
    if (child->GetAttribute(PathAttribute, nullptr).CompareNoCase(name) == 0) return true;
  }
  auto* record = new EDescription();
  if (!record) return false;
  record->SetTag(FileTag);
  record->SetAttribute(PathAttribute, name.GetText());
  if (IsWholeRecord(*record, name) && directory.AppendChild(record)) return true;
  delete record;
  return false;
}

OSLResult SaveUninstallLog(const EDescription& root, OSLFileObject* file) {
  return root.WriteDescription(file, 0, formatDocument, encUTF8);
}

Status EUninstallLog::Open(const EWideString& directory) {
  Close();
  // No directory would be the working directory's log.
  if (directory.IsEmpty()) return Status(StatusCode::InvalidArgument);
  const std::uint64_t failures = HeapFailureCount();
  const EWideString name(UninstallLogName);
  Path = CombinePath(directory, name);
  // A path cut short for want of memory would name another file, or none:
  // taken for a missing log, the patch would leave its records out.
  if (name.IsEmpty() || Path.GetLength() < directory.GetLength() + name.GetLength()) {
    Path = EWideString();
    return Status(StatusCode::OutOfMemory);
  }
  platform::PathInfo info;
  if (!platform::GetPathInfo(Path.GetText(), &info)) return LastFileStatus(LogNotOpened);
  if (!info.Exists) return Status(StatusCode::NotFound);
  // A device or a pipe would never end, or never answer; a link is no log
  // the installer wrote.
  if (!info.IsRegular || info.IsLink) return Status(StatusCode::Unsupported, LogNotAFile);
  if (info.ReadOnly) return Status(StatusCode::AccessDenied, LogReadOnly);
  if (info.Size > LogSizeLimit) return Status(StatusCode::LimitExceeded, LogTooLarge);
  if (File.Open(Path, modeRead | modeWrite) != 0) {
    if (HeapFailureCount() != failures) return Status(StatusCode::OutOfMemory);
    const Status cause = LastFileStatus(LogNotOpened);
    // Gone between the look and the open: there is no log after all.
    return cause == StatusCode::NotFound ? Status(StatusCode::NotFound) : cause;
  }
  const std::uint64_t length = File.GetLargeLength();
  bool lossless = false, complete = false;
  LogForm form;
  const bool read = LoadLog(Root, &File, &lossless, &complete, &form) == 0;
  // A log not read for want of memory is not a damaged one.
  if (HeapFailureCount() != failures) {
    Close();
    return Status(StatusCode::OutOfMemory);
  }
  if (!complete) {
    const Status cause = length > LogSizeLimit ? Status(StatusCode::LimitExceeded, LogTooLarge)
                                               : Status(StatusCode::IoError, LogNotRead);
    Close();
    return cause;
  }
  if (!read || !lossless || File.GetLargePosition() != length) {
    Close();
    return Status(StatusCode::Damaged, LogUnreadable);
  }
  ReadLength = length;
  Encoding = form.Encoding;
  ByteOrderMark = form.ByteOrderMark;
  Added = 0;
  Loaded = true;
  return Status::Ok();
}

void EUninstallLog::FindDirectory(const EWideString& directory) {
  Directory = nullptr;
  Indexed = false;
  Listed.Clear();
  RecordsLost = false;
  if (!IsOpen()) return;
  const std::uint64_t failures = HeapFailureCount();
  EWideString path = directory;
  const std::uint32_t length = path.GetLength();
  if (length > 0 && path[length - 1] == char16_t(PathSeparator)) path = path.Left(length - 1);
  Directory = FindInstallDirectoryNode(Root, path);
  // A path or a node's path cut short may have missed the node, or found
  // another one.
  if (HeapFailureCount() != failures) {
    Directory = nullptr;
    RecordsLost = true;
  }
}

void EUninstallLog::BuildIndex() {
  const int count = Directory->GetChildCount();
  Listed.Reserve(static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    const EDescription* child = Directory->GetChildAt(i);
    if (!child || !HasTag(*child, FileTag)) continue;
    // A record without a path lists the empty name, as GetAttribute's
    // empty default would.
    const EWideString* path = PathValue(*child);
    Listed.Insert(path ? path->GetBuffer() : nullptr, path ? path->GetLength() : 0);
  }
  Indexed = true;
}

bool EUninstallLog::AddFile(const EWideString& name) {
  if (RecordsLost) return false;
  if (!Directory) return true;
  if (!Indexed) BuildIndex();
  if (Listed.Contains(name.GetBuffer(), name.GetLength())) return true;
  auto* record = new EDescription();
  if (!record) {
    RecordsLost = true;
    return false;
  }
  record->SetTag(FileTag);
  record->SetAttribute(PathAttribute, name.GetText());
  // A log with some of the patch's records would have the uninstaller miss
  // the others: once one is lost the patch must not go on.
  if (!IsWholeRecord(*record, name) || !Directory->AppendChild(record)) {
    delete record;
    RecordsLost = true;
    return false;
  }
  // The index points at the record's own copy of the name.
  const EWideString* path = PathValue(*record);
  Listed.Insert(path ? path->GetBuffer() : nullptr, path ? path->GetLength() : 0);
  ++Added;
  return true;
}

std::uint64_t EUninstallLog::GetRewrittenSizeBound() const {
  // UTF-8 takes at most three bytes for a unit the log held in two (a
  // Shift_JIS or UTF-16 log), and the writer's layout may differ from the
  // file's: twice the log, and room per record added.
  return 2 * ReadLength + std::uint64_t(Added) * LogBytesPerAddedRecord + LogWriteCapacity;
}

Status EUninstallLog::Write(OSLFileObject& file) const {
  if (RecordsLost) return Status(StatusCode::OutOfMemory, LogNotWritten);
  // The writer makes a few small writes per node; collected in memory they
  // reach the disk in one, and a short write there is seen.
  EMemoryFile text;
  text.Create(LogWriteCapacityFor(ReadLength, Added));
  if (Encoding == encUTF16) {
    // A UTF-16 log stays one, its mark kept, under a declaration that
    // names its encoding (the writer's own names none for UTF-16).
    if (ByteOrderMark && text.Write(Utf16Mark, 2) != 2) return Status(StatusCode::OutOfMemory, LogNotWritten);
    for (const char16_t unit : std::u16string_view(Utf16DeclarationLine)) {
      const char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
      if (text.Write(bytes, 2) != 2) return Status(StatusCode::OutOfMemory, LogNotWritten);
    }
    if (Root.WriteDescription(&text, 0, formatXML, encUTF16) != 0) return Status(StatusCode::OutOfMemory, LogNotWritten);
  } else if (SaveUninstallLog(Root, &text) != 0) {
    return Status(StatusCode::OutOfMemory, LogNotWritten);
  }
  if (file.Write(text.GetData(), text.GetLength()) != text.GetLength()) return LastFileStatus(LogNotWritten);
  return Status::Ok();
}

void EUninstallLog::ReleaseFile() { File.Close(); }

void EUninstallLog::Close() {
  File.Close();
  Root.RemoveAllChildren();
  Root.RemoveAllAttributes();
  Loaded = false;
  Directory = nullptr;
  RecordsLost = false;
  Indexed = false;
  Listed.Clear();
  Encoding = encUTF8;
  ByteOrderMark = false;
  ReadLength = 0;
  Added = 0;
}

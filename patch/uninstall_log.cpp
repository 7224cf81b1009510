#include "patch/uninstall_log.h"

#include "patch/path_separator.h"
#include "files/staged_file.h"
#include "core/heap_failures.h"
#include "core/path.h"
#include "core/stream_buffer.h"
#include "files/file_object.h"
#include "files/memory_file.h"
#include "files/stream_buffer_file.h"
#include "text/encoding/encoding.h"

namespace {

constexpr char16_t SetupTag[] = u"setup";          // matched without case
constexpr char16_t DirectoryTag[] = u"directory";  // matched exactly
constexpr char16_t FileTag[] = u"file";            // matched exactly
constexpr char16_t PathAttribute[] = u"path";
constexpr std::uint32_t LogWriteCapacity = 0x10000;  // the least; grows as needed
constexpr std::uint32_t LogWriteCapacityLimit = 0x40000000;
constexpr std::uint32_t LogBytesPerAddedRecord = 64;
constexpr std::uint64_t LogReadPieceLimit = 0x10000000;

constexpr char NoLogToWorkOn[] = "the uninstall log does not open for reading and writing";
constexpr char NoRoomBesideLog[] = "no new file can be made beside the uninstall log";
constexpr char LogNotWritten[] = "the new uninstall log could not be written whole";
constexpr char LogNotReplaced[] = "the new uninstall log could not be put in place";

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

OSLResult LoadLog(EDescription& root, OSLFileObject* file, bool* lossless) {
  EStreamBuffer buffer;
  // A file that tells its length is read in one piece into one block (a
  // large log would otherwise take hundreds of reads, and the reader would
  // join the blocks again); whatever is left, or a file that cannot tell,
  // is read piece by piece.
  if (file) {
    const std::uint64_t length = file->GetLargeLength();
    const std::uint64_t position = file->GetLargePosition();
    const std::uint64_t rest = length > position ? length - position : 0;
    if (rest > 0 && rest <= LogReadPieceLimit) {
      if (std::uint8_t* room = buffer.PutBuffer(static_cast<std::uint32_t>(rest))) {
        buffer.Flush(file->Read(room, static_cast<std::uint32_t>(rest)));
      }
    }
  }
  if (file && ReadStreamBufferFromFile(buffer, *file).Failed()) return oslErrorGeneral;
  // Only a tree that holds everything the file says may be written back:
  // the reader tells whether any byte turned into another character.
  return root.ReadDescription(buffer, formatDocument, encUTF8, lossless);
}

}  // namespace

OSLResult LoadUninstallLog(EDescription& root, OSLFileObject* file) { return LoadLog(root, file, nullptr); }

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

Status EUninstallLog::Open(const EString& directory) {
  Close();
  // No directory would be the working directory's log.
  if (directory.IsEmpty()) return Status(StatusCode::Failed, NoLogToWorkOn);
  const std::uint64_t failures = HeapFailureCount();
  Path = CombinePath(directory, EString(UninstallLogName));
  // Which of missing, read-only or locked it is, the file object does not
  // tell yet.
  if (Path.IsEmpty() || File.Open(Path.GetText(), modeRead | modeWrite) != 0) {
    if (HeapFailureCount() != failures) return Status(StatusCode::OutOfMemory);
    return Status(StatusCode::Failed, NoLogToWorkOn);
  }
  const std::uint64_t length = File.GetLargeLength();
  bool lossless = false;
  Clean = LoadLog(Root, &File, &lossless) == 0 && lossless && File.GetLargePosition() == length;
  // A log not read for want of memory is not a damaged one: the level must
  // not go on as if it had none.
  if (HeapFailureCount() != failures) {
    Close();
    return Status(StatusCode::OutOfMemory);
  }
  ReadLength = length;
  Added = 0;
  return Status::Ok();
}

void EUninstallLog::FindDirectory(const EString& directory) {
  Directory = nullptr;
  Indexed = false;
  Listed.Clear();
  RecordsLost = false;
  if (!IsOpen()) return;
  const std::uint64_t failures = HeapFailureCount();
  EWideString path(directory);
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

bool EUninstallLog::AddFile(const char* name) {
  if (RecordsLost) return false;
  if (!Directory) return true;
  if (!Indexed) BuildIndex();
  const EWideString wide(name);
  if (Listed.Contains(wide.GetBuffer(), wide.GetLength())) return true;
  auto* record = new EDescription();
  if (!record) {
    RecordsLost = true;
    return false;
  }
  record->SetTag(FileTag);
  record->SetAttribute(PathAttribute, wide.GetText());
  // A log with some of the patch's records would have the uninstaller miss
  // the others: once one is lost the log is left as it was.
  if ((wide.GetLength() == 0 && name && *name) || !IsWholeRecord(*record, wide) || !Directory->AppendChild(record)) {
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

Status EUninstallLog::Replace() {
  if (!IsOpen()) return Status::Ok();
  if (RecordsLost) {
    Close();
    return Status(StatusCode::OutOfMemory);
  }
  if (!Clean) {
    Close();
    return Status::Ok();
  }
  EStagedFile staged;
  if (staged.Open(Path) != 0) {
    Close();
    return Status(StatusCode::Failed, NoRoomBesideLog);
  }
  // The writer makes a few small writes per node; collected in memory they
  // reach the disk in one, and a short write there is seen.
  EMemoryFile text;
  text.Create(LogWriteCapacityFor(ReadLength, Added));
  const bool written = SaveUninstallLog(Root, &text) == 0 &&
                       staged.GetFile().Write(text.GetData(), text.GetLength()) == text.GetLength();
  // The log is held without sharing until now; Windows cannot move a file
  // over one that is open.
  File.Close();
  // Either way a failure removes the staged file and leaves the log.
  if (!written) return Status(StatusCode::IoError, LogNotWritten);
  if (staged.Commit() != 0) return Status(StatusCode::Failed, LogNotReplaced);
  return Status::Ok();
}

void EUninstallLog::Close() {
  File.Close();
  Root.RemoveAllChildren();
  Root.RemoveAllAttributes();
  Clean = false;
  Directory = nullptr;
  RecordsLost = false;
  Indexed = false;
  Listed.Clear();
  ReadLength = 0;
  Added = 0;
}

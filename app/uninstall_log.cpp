/*
 * Loads the uninstall log of an installation directory as a tree of tagged nodes, finds the
 * directory node that matches an installation path, adds file records under it and writes the tree
 * back through a staged file. EUninstallLog::Open loads the tree and notes whether the whole file
 * parsed; FindDirectory picks the node; AddFile appends records, checking for duplicates against a
 * case-folded set built on first use; Replace writes the tree back only for a log that parsed
 * whole. Close empties the tree and resets the cached node, set and flags.
 */
#include "app/uninstall_log.h"

#include "app/path_separator.h"
#include "app/staged_file.h"
#include "core/path.h"
#include "core/stream_buffer.h"
#include "files/file_object.h"
#include "files/memory_file.h"
#include "text/encoding.h"

namespace {

constexpr char16_t SetupTag[] = u"setup";          // matched without case
constexpr char16_t DirectoryTag[] = u"directory";  // matched exactly
constexpr char16_t FileTag[] = u"file";            // matched exactly
constexpr char16_t PathAttribute[] = u"path";
constexpr std::uint32_t LogWriteCapacity = 0x10000;  // grows as needed

bool HasTag(const EDescription& node, const char16_t* tag) { return node.GetTag().Compare(tag) == 0; }

}  // namespace

OSLResult LoadUninstallLog(EDescription& root, OSLFileObject* file) {
  EStreamBuffer buffer;
  buffer.ReadFromFile(file);
  return root.ReadDescription(buffer, formatDocument, encUTF8);
}

EDescription* FindInstallDirectoryNode(const EDescription& root, const EWideString& path) {
  // Directory nodes are looked for only below the setup node.
  EDescription* setup = root.FindChild(0, SetupTag, nullptr);
  return setup ? FindDirectoryNode(*setup, path) : nullptr;
}

EDescription* FindDirectoryNode(const EDescription& node, const EWideString& path) {
  const int count = node.GetChildCount();
  for (int i = 0; i < count; ++i) {
    EDescription* child = node.GetChildAt(i);
    if (!child || !HasTag(*child, DirectoryTag)) continue;
    const EWideString own = child->GetAttribute(PathAttribute, nullptr);
    // A node whose path equals the wanted one, ignoring case, is the answer.
    if (own.CompareNoCase(path) == 0) return child;
    const std::uint32_t n = own.GetLength();
    // A node whose path starts the wanted path is searched with the rest: node "C:\Game" and path
    // "C:\Game\Data" give n = 7, the separator at 7 makes the rest start at 8, and "Data" is
    // looked for among the node's children.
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
    // A record of the same name, ignoring case, already exists: success without a second record.
    if (child->GetAttribute(PathAttribute, nullptr).CompareNoCase(name) == 0) return true;
  }
  auto* record = new EDescription();
  if (!record) return false;
  record->SetTag(FileTag);
  record->SetAttribute(PathAttribute, name.GetText());
  // The tree does not take a record it failed to append, so it is deleted here.
  if (directory.AppendChild(record)) return true;
  delete record;
  return false;
}

OSLResult SaveUninstallLog(const EDescription& root, OSLFileObject* file) {
  return root.WriteDescription(file, 0, formatDocument, encUTF8);
}

bool EUninstallLog::Open(const EString& directory) {
  Close();
  Path = CombinePath(directory, EString(UninstallLogName));
  if (File.Open(Path.GetText(), modeRead | modeWrite) != 0) return false;
  const std::uint64_t length = File.GetLargeLength();
  // Clean only when the parse succeeded and reading reached the end of the file; a log with an
  // error or trailing bytes stays open but Replace does not rewrite it.
  Clean = LoadUninstallLog(Root, &File) == 0 && File.GetLargePosition() == length;
  // True even for a log that did not parse: the file is held either way.
  return true;
}

void EUninstallLog::FindDirectory(const EString& directory) {
  Directory = nullptr;
  Indexed = false;
  Listed.clear();
  if (!IsOpen()) return;
  EWideString path(directory);
  const std::uint32_t length = path.GetLength();
  // A trailing separator is dropped so "C:\Game\" matches a node stored as "C:\Game".
  if (length > 0 && path[length - 1] == char16_t(PathSeparator)) path = path.Left(length - 1);
  // Null when the log has no matching node; AddFile then adds nothing and reports success.
  Directory = FindInstallDirectoryNode(Root, path);
}

// Equal under CompareNoCase exactly when equal after folding: it compares
// up to the first zero unit and folds only the ASCII letters.
std::u16string EUninstallLog::Folded(const EWideString& text) {
  std::u16string folded;
  const char16_t* units = text.GetBuffer();
  // Stops at the text's length or at its first zero unit, whichever comes first, and a null buffer
  // gives an empty key: "ab", a zero, then "c" folds to "AB".
  for (std::uint32_t i = 0; units && i < text.GetLength() && units[i] != 0; ++i) {
    char16_t unit = units[i];
    // Only a to z become A to Z; every other unit keeps its value, as under CompareNoCase.
    if (unit >= u'a' && unit <= u'z') unit = char16_t(unit - u'a' + u'A');
    folded.push_back(unit);
  }
  return folded;
}

void EUninstallLog::BuildIndex() {
  const int count = Directory->GetChildCount();
  for (int i = 0; i < count; ++i) {
    const EDescription* child = Directory->GetChildAt(i);
    if (!child || !HasTag(*child, FileTag)) continue;
    Listed.insert(Folded(child->GetAttribute(PathAttribute, nullptr)));
  }
  Indexed = true;
}

bool EUninstallLog::AddFile(const char* name) {
  if (!Directory) return true;
  // Built on the first AddFile after FindDirectory, which clears the set.
  if (!Indexed) BuildIndex();
  const EWideString wide(name);
  std::u16string key = Folded(wide);
  // A name already listed, ignoring case, is success without a new record.
  if (Listed.count(key)) return true;
  auto* record = new EDescription();
  if (!record) return false;
  record->SetTag(FileTag);
  record->SetAttribute(PathAttribute, wide.GetText());
  if (!Directory->AppendChild(record)) {
    delete record;
    return false;
  }
  // Added to the set only once the tree holds the record, so set and tree agree.
  Listed.insert(std::move(key));
  return true;
}

int EUninstallLog::Replace() {
  // Without an open log there is nothing to replace: success.
  if (!IsOpen()) return 0;
  if (!Clean) {
    // A log that did not parse whole is left on disk as it is, and the result is still success.
    Close();
    return 0;
  }
  EStagedFile staged;
  // When the staged file cannot be created, the log is closed and stays as it was; the result is
  // 1.
  if (staged.Open(Path) != 0) {
    Close();
    return 1;
  }
  // The writer makes a few small writes per node; collected in memory they
  // reach the disk in one, and a short write there is seen.
  EMemoryFile text;
  text.Create(LogWriteCapacity);
  const bool written = SaveUninstallLog(Root, &text) == 0 &&
                       staged.GetFile().Write(text.GetData(), text.GetLength()) == text.GetLength();
  // The log is held without sharing until now; Windows cannot move a file
  // over one that is open.
  File.Close();
  if (!written) return 1;  // the staged file is removed, the log stays
  // Moves the written copy over the log; its 0 or 1 is the result.
  return staged.Commit();
}

void EUninstallLog::Close() {
  File.Close();
  // Children and attributes both go, so the next Open parses into an empty root.
  Root.RemoveAllChildren();
  Root.RemoveAllAttributes();
  Clean = false;
  Directory = nullptr;
  Indexed = false;
  Listed.clear();
}

// The product's uninstall log, "uninst.log": an XML document listing the
// directories and files the installer put in place. Files the patch writes
// are added to it so that uninstalling the product removes them too.
#pragma once

#include <cstdint>
#include <memory>

#include "patch/folded_name_set.h"
#include "core/result.h"
#include "core/status.h"
#include "core/string.h"
#include "files/raw_file.h"
#include "text/document/description.h"
#include "text/encoding/encoding.h"

class OSLFileObject;

constexpr char UninstallLogName[] = "uninst.log";

// Reads the whole file from its position into `root` (as XML when it starts
// with a declaration, else the escaped flavour in UTF-8; a file that starts
// with a UTF-16 byte-order mark or "<" as a UTF-16 unit, in UTF-16). The
// reader's result: 0 when the document read without error.
OSLResult LoadUninstallLog(EDescription& root, OSLFileObject* file);
// The `directory` node for `path` (UTF-16, no trailing separator) under the
// document's `setup` element, or null.
EDescription* FindInstallDirectoryNode(const EDescription& root, const EWideString& path);
// The first `directory` node below `node`, depth first in document order,
// whose path matches `path`; a node whose path is a prefix of `path` is
// searched with the rest. Null when none matches.
EDescription* FindDirectoryNode(const EDescription& node, const EWideString& path);
// Adds a `file` element for `name` to `directory` unless one is there
// already (names compared with ASCII letters folded). False when the node
// could not be added.
bool AddFileEntry(EDescription& directory, const EWideString& name);
// Writes the document as XML in UTF-8 with its declaration. The writer's
// result.
OSLResult SaveUninstallLog(const EDescription& root, OSLFileObject* file);

// One directory level's log: opened without sharing and held until the
// run is done with it, so nobody changes it between reading and replacing.
// The records of the level are added in memory; the patch transaction puts
// the rewritten document in the log's place.
class EUninstallLog {
public:
  EUninstallLog() = default;
  EUninstallLog(const EUninstallLog&) = delete;
  EUninstallLog& operator=(const EUninstallLog&) = delete;

  // Opens "uninst.log" in `directory` (UTF-16, ending with a separator)
  // and loads it: as UTF-16 when it starts with a byte-order mark or with
  // "<" as a UTF-16 unit, else as LoadUninstallLog reads it. NotFound when there is none: the level goes on without
  // records. Any other failure is a log that exists but cannot be used:
  // AccessDenied (read-only, no right), InUse (another program holds it),
  // Unsupported (not a plain file), LimitExceeded (too large for a log),
  // Damaged (it does not read as a whole document, every byte a character
  // of its own, or 8-bit text declares itself UTF-16: rewriting it would
  // lose what it says), OutOfMemory (memory
  // ran out while it was looked for or read).
  Status Open(const EWideString& directory);
  bool IsOpen() const { return Loaded; }
  // The log's path (empty before Open).
  const EWideString& GetPath() const { return Path; }
  // Looks up the directory node of `directory` (UTF-16; one trailing
  // separator is dropped). Without a log there is none. A lookup that ran
  // out of memory makes AddFile and Write fail.
  void FindDirectory(const EWideString& directory);
  bool HasDirectoryNode() const { return Directory != nullptr; }
  // AddFileEntry for an entry name under the directory node, answered from
  // an index of the names already listed so that a level costs the same per
  // file however long its log is. False when a record was lost for want of
  // memory (and for every name after it): the patch must not go on.
  bool AddFile(const EWideString& name);
  // The most bytes the rewritten log may take.
  std::uint64_t GetRewrittenSizeBound() const;
  // Writes the document (XML with its declaration: in UTF-16 with the log's
  // byte-order mark when the log was UTF-16, else in UTF-8) to `file`.
  // IoError when the file took less than all of it; OutOfMemory when a
  // record (or the node) was lost.
  Status Write(OSLFileObject& file) const;
  // Lets the file go while keeping the document (Windows moves no file
  // over one that is open).
  void ReleaseFile();
  // Closes the log unchanged and forgets the document.
  void Close();

  const EDescription& GetRoot() const { return Root; }

private:
  void BuildIndex();

  ERawFile File;
  EWideString Path;
  EDescription Root;
  bool Loaded = false;
  EDescription* Directory = nullptr;  // inside Root
  bool RecordsLost = false;  // the lookup or a record ran out of memory
  bool Indexed = false;
  EFoldedNameSet Listed;  // the `file` paths under Directory (views into Root)
  int Encoding = encUTF8;      // what the log is written back in: UTF-16 stays, all else becomes UTF-8
  bool ByteOrderMark = false;  // the UTF-16 log had one, and keeps it
  std::uint64_t ReadLength = 0;  // bytes of the log as read
  std::uint32_t Added = 0;       // records added since
};

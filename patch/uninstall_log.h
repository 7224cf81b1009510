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

class OSLFileObject;

constexpr char UninstallLogName[] = "uninst.log";

// Reads the whole file from its position into `root` (as XML when it starts
// with a declaration, else the escaped flavour in UTF-8). The reader's
// result: 0 when the document read without error.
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

// One directory level's log: opened without sharing for the level's whole
// life, so nobody changes it between reading and replacing.
class EUninstallLog {
public:
  EUninstallLog() = default;
  EUninstallLog(const EUninstallLog&) = delete;
  EUninstallLog& operator=(const EUninstallLog&) = delete;

  // Opens "uninst.log" in `directory` (system ANSI code page, ending with a
  // separator) and loads it. A failure when there is no log to work on
  // (missing, read-only, locked): the level goes on without records.
  // OutOfMemory when memory ran out while it was read.
  Status Open(const EString& directory);
  bool IsOpen() const { return File.IsOpen(); }
  // Whether the file read as a document without any reader error, and
  // every byte of it decoded to a character of its own.
  bool ReadCleanly() const { return Clean; }
  // Looks up the directory node of `directory` (system ANSI code page; one
  // trailing separator is dropped). Without a log there is none. A lookup
  // that ran out of memory makes AddFile and Replace fail.
  void FindDirectory(const EString& directory);
  bool HasDirectoryNode() const { return Directory != nullptr; }
  // AddFileEntry for an entry name (system ANSI code page) under the
  // directory node, answered from an index of the names already listed so
  // that a level costs the same per file however long its log is. After a
  // record is lost for want of memory, Replace leaves the log.
  bool AddFile(const char* name);
  // Writes the document to a temporary file beside the log and moves it
  // over the log. Only a log that read cleanly is replaced; one that did not
  // is left as it was, and so is the log after a failure. OutOfMemory when
  // a record (or the node) was lost.
  Status Replace();
  // Closes the log unchanged.
  void Close();

  const EDescription& GetRoot() const { return Root; }

private:
  void BuildIndex();

  ERawFile File;
  EString Path;
  EDescription Root;
  bool Clean = false;
  EDescription* Directory = nullptr;  // inside Root
  bool RecordsLost = false;  // the lookup or a record ran out of memory
  bool Indexed = false;
  EFoldedNameSet Listed;  // the `file` paths under Directory (views into Root)
  std::uint64_t ReadLength = 0;  // bytes of the log as read
  std::uint32_t Added = 0;       // records added since
};

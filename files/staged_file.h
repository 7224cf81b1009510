// A file written beside its target and put in its place only when
// complete: a failure, or the process dying midway, leaves the target as it
// was. Where the system has unnamed files the file has no name until then;
// elsewhere it has a temporary name and is moved over the target.
#pragma once

#include "core/string.h"
#include "files/raw_file.h"

class EStagedFile {
public:
  EStagedFile() = default;
  ~EStagedFile();  // abandons an uncommitted file
  EStagedFile(const EStagedFile&) = delete;
  EStagedFile& operator=(const EStagedFile&) = delete;

  // Creates the temporary file in the directory of `target` (a path in the
  // system ANSI code page). 0 on success, 1 on failure.
  int Open(const EString& target);
  // Creates the temporary file for `target` (UTF-16) in `stageDirectory`,
  // a folder on the target's volume ending with a separator, so that
  // temporary names never appear beside the target. 0 on success, 1 on
  // failure (LastFileError says why).
  int Open(const EWideString& target, const EWideString& stageDirectory);
  // The staged file, open for writing.
  ERawFile& GetFile() { return File; }
  // Empty while the file has no name.
  const EString& GetTemporaryPath() const { return TemporaryPath; }
  // Closes the staged file and puts it in the target's place in one step.
  // 0 on success; 1 on failure (LastFileError says why), and the staged
  // file is gone.
  int Commit();
  // Closes and discards the staged file; the target stays untouched.
  void Abandon();

private:
  int OpenNamed(const EString& directory);
  int OpenNamed(const EWideString& directory);

  ERawFile File;
  EString Target;
  EString TemporaryPath;
  // Set for a target given as UTF-16: these paths are used instead.
  bool Wide = false;
  EWideString WideTarget;
  EWideString WideTemporaryPath;
  bool Pending = false;
  bool Unnamed = false;
};

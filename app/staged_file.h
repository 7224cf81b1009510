// A file written beside its target under a temporary name and moved over
// the target only when complete: a failure, or the process dying midway,
// leaves the target as it was.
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
  // The temporary file, open for writing.
  ERawFile& GetFile() { return File; }
  const EString& GetTemporaryPath() const { return TemporaryPath; }
  // Closes the temporary file and moves it over the target. 0 on success;
  // 1 on failure, and the temporary file is removed.
  int Commit();
  // Closes and removes the temporary file; the target stays untouched.
  void Abandon();

private:
  ERawFile File;
  EString Target;
  EString TemporaryPath;
  bool Pending = false;
};

// The text log of /LOG=path: one block per run of the patch procedure with
// the installation directory, every file written, the file that failed and
// the outcome. UTF-8,
// appended, so that repeated runs keep their history.
#pragma once

#include <windows.h>

#include <string>

#include "patch/patch_procedure.h"
#include "core/string.h"

namespace shell {

class CRunLog {
public:
  CRunLog() = default;
  ~CRunLog();
  CRunLog(const CRunLog&) = delete;
  CRunLog& operator=(const CRunLog&) = delete;

  // Opens (creating when absent) the log for appending. False on failure;
  // the log then stays closed and records nothing.
  bool Open(const std::wstring& path);
  bool IsOpen() const { return File != INVALID_HANDLE_VALUE; }

  void Started(bool silent);
  // Paths are bytes in the system ANSI code page; empty: not installed.
  void InstallDirectory(const EString& directory);
  void FileWritten(const EString& path);
  void FileFailed(const EString& path, PatchFileFailure why);
  void Ignored(const std::wstring& argument);
  // `message` is the outcome's message text (UTF-8).
  void Outcome(int code, const char* message);

private:
  void Line(const std::string& text);

  HANDLE File = INVALID_HANDLE_VALUE;
};

}  // namespace shell

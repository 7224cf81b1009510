// The text log of /LOG=path: one block per run of the patch procedure with
// the installation directory, every file written, the file that failed and
// the outcome. UTF-8, appended, so that repeated runs keep their history.
// It hears of the run as it goes: the procedure's observer.
#pragma once

#include <windows.h>

#include <string>

#include "core/string.h"
#include "patch/patch_procedure.h"

namespace shell {

class CRunLog : public PatchObserver {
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
  // PatchObserver. Paths are bytes in the system ANSI code page; an empty
  // directory: not installed.
  void InstallationFound(const EString& directory) override;
  void FileWritten(const EString& path) override;
  // The file at which a run failed while applying, and why.
  void FileFailed(const PatchFailure& failure);
  void Ignored(const std::wstring& argument);
  // The outcome's exit code and message.
  void Outcome(PatchOutcome outcome);

private:
  void Line(const std::string& text);

  HANDLE File = INVALID_HANDLE_VALUE;
};

}  // namespace shell

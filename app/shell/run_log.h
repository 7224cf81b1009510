// The text log of /LOG=path: one block per run of the patch procedure with
// the installation directory, every file written, the file that failed and
// the outcome. UTF-8, appended, so that repeated runs keep their history.
// It hears of the run as it goes: the procedure's observer.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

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
  // PatchObserver. An empty directory: not installed.
  void InstallationFound(const EWideString& directory) override;
  void FileWritten(const EWideString& path) override;
  // The leftovers of a killed run were dealt with before this run.
  void Recovered(const PatchRecovery& recovery) override;
  // The file at which a run failed, and why (a second line: the cause in
  // the system's words and what it is about).
  void FileFailed(const PatchFailure& failure);
  // The files a rollback could not put back, to be restored by hand.
  void LeftToRestore(const std::vector<UnrestoredFile>& files);
  void Ignored(const std::wstring& argument);
  // The outcome's exit code and message.
  void Outcome(PatchOutcome outcome);

private:
  void Line(const std::string& text);

  HANDLE File = INVALID_HANDLE_VALUE;
};

}  // namespace shell

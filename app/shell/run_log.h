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
  // the log then stays closed and records nothing, and OpenError says why.
  bool Open(const std::wstring& path);
  bool IsOpen() const { return File != INVALID_HANDLE_VALUE; }
  // The system's error code of the last Open that failed.
  DWORD OpenError() const { return OpenFailure; }
  // The version the patch brings, which every run names as it starts.
  void SetPatchVersion(const std::string& version) { Version = version; }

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
  // Why the installation's version refused the patch.
  void Refused(const VersionRefusal& refusal);
  // An argument that is no option: the patch is not applied.
  void UnknownArgument(const std::wstring& argument);
  // The outcome's exit code and message.
  void Outcome(const PatchRun& run);
  // The exit code and message of a command line that was refused.
  void CommandLineRefused(int exitCode);

private:
  void Line(const std::string& text);

  HANDLE File = INVALID_HANDLE_VALUE;
  DWORD OpenFailure = ERROR_SUCCESS;
  std::string Version;
};

}  // namespace shell

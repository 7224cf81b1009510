/*
 * Turns the patch run's events into UTF-8 lines ending in CR LF and appends them to the file given
 * to Open; each observer call and each outcome call writes one or more lines through Line. Wide
 * paths and the registry's ANSI texts are converted to UTF-8 on the way. Every write is skipped
 * while no file is open, so a log whose Open failed records nothing and callers need not check
 * first.
 */
#include "app/shell/run_log.h"

#include <cstdio>

#include "app/shell/product_texts.h"
#include "app/ui/wide_text.h"
#include "patch/product.h"
#include "patch/version_check.h"

namespace shell {

CRunLog::~CRunLog() {
  if (IsOpen()) CloseHandle(File);
}

bool CRunLog::Open(const std::wstring& path) {
  // A second Open closes the previous handle first, so the object never holds two.
  if (IsOpen()) CloseHandle(File);
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
  File = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
  // Read at once, before another call can overwrite the thread's last error; a successful open
  // resets it to ERROR_SUCCESS.
  OpenFailure = IsOpen() ? ERROR_SUCCESS : GetLastError();
  return IsOpen();
}

void CRunLog::Line(const std::string& text) {
  if (!IsOpen()) return;
  // The CR LF is added here, so callers pass text without a line ending.
  const std::string line = text + "\r\n";
  DWORD written = 0;
  WriteFile(File, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void CRunLog::Started(bool silent) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  // Fixed-width fields with leading zeros give a 19-character stamp, well inside the 64-byte
  // buffer.
  std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  Line("patch " + Version + " started " + stamp + (silent ? " (silent)" : ""));
}

namespace {

std::string Utf8(const EWideString& path) {
  // The 16-bit units are handed over as wchar_t, which on Windows is the same UTF-16 unit; an
  // empty path gives an empty string without a conversion.
  return path.IsEmpty() ? std::string() : ui::NarrowToUtf8(reinterpret_cast<const wchar_t*>(path.GetText()));
}

}  // namespace

void CRunLog::InstallationFound(const EWideString& directory) {
  if (directory.IsEmpty()) {
    Line("installation directory: (none)");
    return;
  }
  Line("installation directory: " + Utf8(directory));
}

void CRunLog::FileWritten(const EWideString& path) { Line("written: " + Utf8(path)); }

void CRunLog::Recovered(const PatchRecovery& recovery) {
  switch (recovery.What) {
    case RecoveryReport::Kind::RolledBack:
      Line("recovered: an interrupted patch run was rolled back (" + std::to_string(recovery.FilesRestored) +
           " files restored)");
      break;
    case RecoveryReport::Kind::Finished:
      Line("recovered: an interrupted patch run had completed; its backups were removed");
      break;
    case RecoveryReport::Kind::Cleared:
      Line("recovered: the leftovers of an interrupted patch run were removed");
      break;
    // No earlier run was found, so no line is written.
    case RecoveryReport::Kind::Nothing:
      break;
  }
}

void CRunLog::FileFailed(const PatchFailure& failure) {
  // The cause for every step not listed below, such as the writing of a target.
  const char* cause = "cannot be written";
  switch (failure.Step) {
    case PatchStep::Lock:
      cause = "another patcher is at work";
      break;
    case PatchStep::Recover:
      cause = "an interrupted patch run could not be undone";
      break;
    case PatchStep::OpenPatchFile:
    case PatchStep::ReadExecutable:
    case PatchStep::FindPatchData:
    case PatchStep::OpenArchive:
      cause = "no patch data";
      break;
    case PatchStep::VerifyPatchData:
      cause = "patch data damaged";
      break;
    case PatchStep::CheckNames:
      cause = "unsafe name";
      break;
    case PatchStep::EnterDirectory:
      // Within EnterDirectory only a LimitExceeded cause means depth; any other cause is reported
      // as unreadable patch data.
      cause = failure.Cause == StatusCode::LimitExceeded ? "nested too deeply" : "cannot be read from the patch data";
      break;
    case PatchStep::OpenEntry:
      cause = "cannot be read from the patch data";
      break;
    case PatchStep::ReadEntry:
      cause = "damaged in the patch data";
      break;
    case PatchStep::CheckLog:
      cause = "uninstall log unusable";
      break;
    default:
      break;
  }
  Line("failed: " + Utf8(failure.Path) + " (" + cause + ")");
  // The second line carries the failure's own reason and, when the failure names a related path,
  // that path after a colon.
  Line("cause: " + failure.Reason() + (failure.Related.IsEmpty() ? "" : ": " + Utf8(failure.Related)));
}

void CRunLog::LeftToRestore(const std::vector<UnrestoredFile>& files) {
  for (const UnrestoredFile& file : files) {
    // An empty backup path means no old copy exists to restore from.
    Line("left to restore: " + Utf8(file.Target) +
         (file.Backup.IsEmpty() ? " (its old version is lost)" : " from " + Utf8(file.Backup)));
  }
}

void CRunLog::Refused(const VersionRefusal& refusal) {
  // "DisplayVersion" is bytes in the system ANSI code page.
  VersionRefusal shown = refusal;
  // Only the installed version is converted, on a copy; the caller's refusal stays unchanged.
  shown.Installed = ui::AnsiToUtf8(refusal.Installed.c_str());
  Line("refused: " + VersionRefusalReasonText(shown));
}

void CRunLog::UnknownArgument(const std::wstring& argument) {
  Line("unknown argument: " + ui::NarrowToUtf8(argument.c_str()));
}

void CRunLog::Outcome(const PatchRun& run) {
  // A refusal by version takes its own message over the outcome's, while the exit code written is
  // the outcome's in both cases.
  const char* message = run.Refusal ? VersionRefusalMessage(*run.Refusal) : OutcomeMessage(run.Outcome);
  Line("result " + std::to_string(static_cast<int>(run.Outcome)) + ": " + message);
}

void CRunLog::CommandLineRefused(int exitCode) {
  Line("result " + std::to_string(exitCode) + ": " + BadCommandLineMessage);
}

}  // namespace shell

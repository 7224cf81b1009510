// kura apply: the patch procedure of patch.exe, natively. The installation
// directory comes from --install-dir, or, as patch.exe finds it, from the
// product's uninstall entry (on POSIX the registry stand-in). Paths from the
// command line are bytes of the locale's charset, which is the ANSI code
// page of the POSIX build.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/heap_failures.h"
#include "patch/patch_procedure.h"
#include "patch/product.h"
#include "platform/process_signals.h"
#include "tools/archive_input.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

// Out of memory before the procedure could start: an error while applying,
// nothing changed.
int NoMemory() {
  Fail("out of memory");
  return static_cast<int>(PatchOutcome::ApplyError);
}

// A path as the console shows it.
std::string Shown(const EWideString& path) { return InQuotes(EString(path).GetText()); }

// The UTF-16 form of a path from the command line; false when the locale's
// charset does not bring it back exactly (it would name another file).
bool WidePath(const std::string& bytes, EWideString* path) {
  *path = EWideString(bytes.c_str());
  return EString(*path).Compare(bytes.c_str()) == 0;
}

// What went wrong at which file, as the console says it.
std::string FailureText(const PatchFailure& failure, const std::string& patchData) {
  const std::string path = Shown(failure.Path);
  const std::string reason = failure.Reason();
  if (failure.Cause == StatusCode::OutOfMemory)
    return failure.Path.IsEmpty() ? "out of memory" : "out of memory while patching " + path;
  switch (failure.Step) {
    case PatchStep::Lock:
      return "cannot apply the patch to " + path + ": " + reason;
    case PatchStep::Recover:
      return "cannot undo the interrupted patch run at " + path + ": " + reason;
    case PatchStep::VerifyPatchData:
      return InQuotes(patchData) + " is damaged: " + reason +
             (failure.Related.IsEmpty() ? "" : " (entry " + Shown(failure.Related) + ")");
    case PatchStep::CheckNames:
      if (failure.Cause == StatusCode::AlreadyExists) return "refusing entry " + path + ": " + reason;
      return "refusing unsafe entry name " + path;
    case PatchStep::EnterDirectory:
      if (failure.Cause == StatusCode::LimitExceeded) {
        return "refusing " + path + ": directories nested more than " + std::to_string(MaxExtractDepth) +
               " levels deep";
      }
      [[fallthrough]];
    case PatchStep::OpenEntry:
      return "cannot read " + path + " from the patch data: damaged";
    case PatchStep::ReadEntry:
      return path + ": its entry in the patch data is damaged";
    case PatchStep::CheckFolder:
      if (failure.Cause == StatusCode::NotFound && !failure.Related.IsEmpty()) {
        return "cannot write " + path + ": no such directory " + Shown(failure.Related);
      }
      if (!failure.Related.IsEmpty()) return "refusing " + path + ": " + reason + " (" + Shown(failure.Related) + ")";
      return "cannot write into " + path + ": " + reason;
    case PatchStep::CheckLog:
      return "cannot use the uninstall log " + path + ": " + reason;
    case PatchStep::CheckSpace:
      return "cannot write into " + path + ": " + reason;
    default:
      break;
  }
  return "cannot write " + path + ": " + reason;
}

// Where the old versions a rollback could not put back are.
void ReportLeftToRestore(const PatchRun& run) {
  if (run.LeftToRestore.empty()) return;
  Fail("the journal is kept; the next run tries again. Left to restore by hand:");
  for (const UnrestoredFile& file : run.LeftToRestore) {
    if (file.Backup.IsEmpty()) {
      std::fprintf(stderr, "  %s (its old version is lost)\n", Shown(file.Target).c_str());
    } else {
      std::fprintf(stderr, "  %s from %s\n", Shown(file.Target).c_str(), Shown(file.Backup).c_str());
    }
  }
}

// -v: every file written, one per line; and the recovery notice.
class ApplyObserver : public PatchObserver {
public:
  ApplyObserver(bool verbose, bool quiet) : Verbose(verbose), Quiet(quiet) {}

  void FileWritten(const EWideString& path) override {
    if (Verbose) std::printf("%s\n", EString(path).GetText());
  }
  void Recovered(const PatchRecovery& recovery) override {
    if (Quiet) return;
    switch (recovery.What) {
      case RecoveryReport::Kind::RolledBack:
        std::fprintf(stderr, "%s: an interrupted patch run was rolled back (%u files restored)\n", ToolName,
                     static_cast<unsigned>(recovery.FilesRestored));
        break;
      case RecoveryReport::Kind::Finished:
        std::fprintf(stderr, "%s: an interrupted patch run had completed; its backups were removed\n", ToolName);
        break;
      case RecoveryReport::Kind::Cleared:
        std::fprintf(stderr, "%s: the leftovers of an interrupted patch run were removed\n", ToolName);
        break;
      case RecoveryReport::Kind::Nothing:
        break;
    }
  }

private:
  bool Verbose;
  bool Quiet;
};

// The outcome as patch.exe would show it, the cause of a failure first.
void Report(const PatchRun& run, const std::string& patchData, bool quiet) {
  const char* message = run.Refusal ? VersionRefusalMessage(*run.Refusal) : OutcomeMessage(run.Outcome);
  if (run.Outcome == PatchOutcome::Applied) {
    if (!quiet) std::printf("%s\n", message);
    return;
  }
  if (run.Failure) {
    const bool openFailed = run.Outcome == PatchOutcome::PatchDataNotFound &&
                            run.Failure->Step != PatchStep::VerifyPatchData;
    Fail(openFailed ? PatchDataFailureText(patchData, *run.Failure) : FailureText(*run.Failure, patchData));
  }
  if (run.Refusal) Fail("the patch is not applied: " + VersionRefusalReasonText(*run.Refusal));
  ReportLeftToRestore(run);
  std::fprintf(stderr, "%s: %s\n", ToolName, message);
}

// Ctrl-C cancels the run, which then undoes what it changed.
std::atomic<bool> Interrupted{false};

int RunApply(const Arguments& arguments) {
  if (arguments.Positional.size() != 1) return UsageError("apply", "expected one PATCH.EXE or ARCHIVE");
  const std::string& patchData = arguments.Positional[0];
  const bool verbose = arguments.Has("-v") || arguments.Has("--verbose");
  ApplyObserver observer(verbose, arguments.Quiet);
  PatchProcedure procedure(&observer);
  // A path that lost its text for want of memory would name another file.
  const std::uint64_t failures = HeapFailureCount();
  EWideString patchPath;
  if (!WidePath(patchData, &patchPath)) {
    if (HeapFailureCount() != failures) return NoMemory();
    return Fail("cannot name " + InQuotes(patchData) + " exactly in the locale's character set");
  }
  procedure.SetPatchDataFile(patchPath);
  if (const std::string* directory = arguments.Value("--install-dir")) {
    if (directory->empty()) return UsageError("apply", "--install-dir needs a directory");
    // Uninstall logs name directories by plain absolute path: "./", "//"
    // and "x/.." would keep the log's directory from being found.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*directory, ec).lexically_normal();
    const std::string chosen = ec ? *directory : absolute.string();
    EWideString installPath;
    if (!WidePath(chosen, &installPath)) {
      if (HeapFailureCount() != failures) return NoMemory();
      return Fail("cannot name " + InQuotes(chosen) + " exactly in the locale's character set");
    }
    procedure.SetInstallDirectory(installPath);
  }
  Interrupted = false;
  procedure.SetCancelFlag(&Interrupted);
  platform::CatchInterrupt(&Interrupted);
  const PatchRun run = procedure.Run();
  platform::CatchInterrupt(nullptr);
  Report(run, patchData, arguments.Quiet);
  return static_cast<int>(run.Outcome);
}

}  // namespace

const Command ApplyCommand = {
    "apply",
    "PATCH.EXE|ARCHIVE [--install-dir DIR] [-v]",
    "apply a patch to the installed product, uninstall logs included",
    "  --install-dir DIR  the installation directory (default: \"InstallLocation\"\n"
    "                     of the product's uninstall entry; the registry is then\n"
    "                     not touched, \"DisplayVersion\" included)\n"
    "  -v, --verbose      print every file written\n"
    "The patch applies completely or not at all. The patch data are read through\n"
    "once against their digest (or their entries' checks), and every target,\n"
    "directory (which must exist), uninst.log and the free space are checked\n"
    "before anything is written. Replaced files are kept as backups under a\n"
    "journal in DIR/.kura-patch until every file and log is in place; a failure\n"
    "or Ctrl-C puts everything back, and a run that was killed is undone by the\n"
    "next one. Exit status as patch.exe /S: 0 applied, 1 not installed, 2 patch\n"
    "data not found or damaged (or bad usage), 3 error while applying (nothing\n"
    "changed, unless the files left to restore are listed), 4 cancelled (nothing\n"
    "changed), 5 refused by version: the installed \"DisplayVersion\" is newer\n"
    "than the patch, or older than the version it requires (judged only without\n"
    "--install-dir; a bare archive is version " KURA_PATCH_VERSION " and requires none).\n",
    {{"--install-dir", true}, {"-v", false}, {"--verbose", false}},
    RunApply,
};

}  // namespace kura_tool

// kura apply: the patch procedure of patch.exe, natively. The installation
// directory comes from --install-dir, or, as patch.exe finds it, from the
// product's uninstall entry (on POSIX the registry stand-in). Paths from the
// command line are bytes of the locale's charset, which is the ANSI code
// page of the POSIX build.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "patch/patch_procedure.h"
#include "patch/product.h"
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

// What went wrong at which file, as the console says it.
std::string FailureText(const PatchFailure& failure) {
  const std::string path = failure.Path.GetText();
  if (failure.Cause == StatusCode::OutOfMemory)
    return path.empty() ? "out of memory" : "out of memory while patching " + InQuotes(path);
  switch (failure.Step) {
    case PatchStep::CheckNames:
      return "refusing unsafe entry name " + InQuotes(path);
    case PatchStep::EnterDirectory:
      if (failure.Cause == StatusCode::LimitExceeded) {
        return "refusing " + InQuotes(path) + ": directories nested more than " + std::to_string(MaxExtractDepth) +
               " levels deep";
      }
      [[fallthrough]];
    case PatchStep::OpenEntry:
      return "cannot read " + InQuotes(path) + " from the patch data: damaged";
    case PatchStep::ReadEntry:
      return InQuotes(path) + ": its entry in the patch data is damaged";
    default:
      break;
  }
  return "cannot write " + InQuotes(path) + " (no such directory, read-only, in use, or disk full)";
}

// -v: every file written, one per line.
class WrittenFiles : public PatchObserver {
public:
  void FileWritten(const EString& path) override { std::printf("%s\n", path.GetText()); }
};

// The outcome as patch.exe would show it, the cause of a failure first.
void Report(const PatchRun& run, const std::string& patchData, bool quiet) {
  const char* message = OutcomeMessage(run.Outcome);
  if (run.Outcome == PatchOutcome::Applied) {
    if (!quiet) std::printf("%s\n", message);
    return;
  }
  if (run.Failure) {
    Fail(run.Outcome == PatchOutcome::PatchDataNotFound ? PatchDataFailureText(patchData, *run.Failure)
                                                         : FailureText(*run.Failure));
  }
  std::fprintf(stderr, "%s: %s\n", ToolName, message);
}

int RunApply(const Arguments& arguments) {
  if (arguments.Positional.size() != 1) return UsageError("apply", "expected one PATCH.EXE or ARCHIVE");
  const std::string& patchData = arguments.Positional[0];
  WrittenFiles written;
  const bool verbose = arguments.Has("-v") || arguments.Has("--verbose");
  PatchProcedure procedure(verbose ? &written : nullptr);
  // A path that lost its text for want of memory would name another file.
  const EString patchPath(patchData.c_str());
  if (patchPath.GetLength() != patchData.size()) return NoMemory();
  procedure.SetPatchDataFile(patchPath);
  if (const std::string* directory = arguments.Value("--install-dir")) {
    if (directory->empty()) return UsageError("apply", "--install-dir needs a directory");
    // Uninstall logs name directories by plain absolute path: "./", "//"
    // and "x/.." would keep the log's directory from being found.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(*directory, ec).lexically_normal().string();
    const EString installPath(ec ? directory->c_str() : absolute.c_str());
    if (installPath.IsEmpty()) return NoMemory();
    procedure.SetInstallDirectory(installPath);
  }
  const PatchRun run = procedure.Run();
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
    "Every file of the archive is written into the matching directory (which\n"
    "must exist) beside its target and moved over it when complete, and listed\n"
    "in that directory's uninst.log. Exit status as patch.exe /S: 0 applied,\n"
    "1 not installed, 2 patch data not found (or bad usage), 3 error while\n"
    "applying.\n",
    {{"--install-dir", true}, {"-v", false}, {"--verbose", false}},
    RunApply,
};

}  // namespace kura_tool

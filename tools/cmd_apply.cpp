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
#include "tools/archive_input.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

std::string FailureText(const std::string& path, PatchFileFailure why) {
  switch (why) {
    case PatchFileFailure::UnsafeName:
      return "refusing unsafe entry name " + InQuotes(path);
    case PatchFileFailure::EntryUnreadable:
      return "cannot read " + InQuotes(path) + " from the patch data: damaged";
    case PatchFileFailure::EntryDamaged:
      return InQuotes(path) + ": its entry in the patch data is damaged";
    case PatchFileFailure::TooDeep:
      return "refusing " + InQuotes(path) + ": directories nested more than " + std::to_string(MaxExtractDepth) +
             " levels deep";
    case PatchFileFailure::TargetNotWritable:
      break;
  }
  return "cannot write " + InQuotes(path) + " (no such directory, read-only, in use, or disk full)";
}

class ConsoleInterface : public PatchUserInterface {
public:
  ConsoleInterface(const std::string& patchData, bool verbose, bool quiet)
      : PatchData(patchData), Verbose(verbose), Quiet(quiet) {}

  void ShowMessage(const char* text, PatchMessageIcon icon) override {
    if (icon != PatchMessageIcon::Error) {
      if (!Quiet) std::printf("%s\n", text);
      return;
    }
    // The outcome alone does not say which file is meant, nor why.
    if (std::string(text) == OutcomeMessage(PatchOutcome::PatchDataNotFound)) {
      ArchiveInput input;
      std::string why;
      if (!input.Open(PatchData, &why)) Fail(why);
    }
    std::fprintf(stderr, "%s: %s\n", ToolName, text);
  }
  void EndDialog() override {}
  void OnFileWritten(const EString& path) override {
    if (Verbose) std::printf("%s\n", path.GetText());
  }
  void OnFileFailed(const EString& path, PatchFileFailure why) override { Fail(FailureText(path.GetText(), why)); }

private:
  std::string PatchData;
  bool Verbose;
  bool Quiet;
};

int RunApply(const Arguments& arguments) {
  if (arguments.Positional.size() != 1) return UsageError("apply", "expected one PATCH.EXE or ARCHIVE");
  ConsoleInterface console(arguments.Positional[0], arguments.Has("-v") || arguments.Has("--verbose"), arguments.Quiet);
  PatchProcedure procedure(console);
  procedure.SetPatchDataFile(EString(arguments.Positional[0].c_str()));
  if (const std::string* directory = arguments.Value("--install-dir")) {
    if (directory->empty()) return UsageError("apply", "--install-dir needs a directory");
    // Uninstall logs name directories by plain absolute path: "./", "//"
    // and "x/.." would keep the log's directory from being found.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*directory, ec).lexically_normal();
    procedure.SetInstallDirectory(EString(ec ? directory->c_str() : absolute.string().c_str()));
  }
  return static_cast<int>(procedure.OnOK());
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

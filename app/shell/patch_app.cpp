#include "app/shell/patch_app.h"

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/shell/command_line.h"
#include "app/shell/message_box.h"
#include "app/shell/patch_dlg.h"
#include "app/shell/patch_run.h"
#include "app/shell/product_texts.h"
#include "app/shell/run_log.h"
#include "app/ui/wide_text.h"
#include "core/library.h"
#include "patch/version_resource.h"

namespace {

// Shown where a damaged version resource leaves the patch without one; a
// run of such a patch fails as patch data that is damaged.
constexpr char UnknownVersion[] = "?";

// The unattended run: no window and no message box; the outcome is the
// exit code and, with /LOG, a line of the log.
int RunSilently(shell::CRunLog& log) {
  PatchProcedure procedure(&log);
  return static_cast<int>(shell::RunPatchProcedure(procedure, log, true).Outcome);
}

// Ending the dialog without pressing the start button changes nothing: 0.
int RunDialog(shell::CRunLog& log, const std::string& version) {
  CPatchDlg dialog(nullptr, log, version);
  dialog.DoModal();
  return dialog.WasRun() ? static_cast<int>(dialog.LastOutcome()) : 0;
}

// /? and arguments that are no option: the switches and exit codes in a
// message box (none for a wrong command line with /S, which is only
// logged); nothing is applied.
int AnswerCommandLine(const shell::PatchCommandLine& options, shell::CRunLog& log) {
  const std::string program = ui::NarrowToUtf8(shell::ApplicationTitle().c_str());
  if (options.Unknown.empty()) {
    shell::ShowMessage(nullptr, shell::UsageText(program), MB_ICONINFORMATION);
    return ExitHelpShown;
  }
  std::vector<std::string> unknown;
  for (const std::wstring& argument : options.Unknown) {
    log.UnknownArgument(argument);
    unknown.push_back(ui::NarrowToUtf8(argument.c_str()));
  }
  log.CommandLineRefused(ExitBadCommandLine);
  if (!options.Silent) shell::ShowMessage(nullptr, shell::UnknownArgumentsText(program, unknown), MB_ICONERROR);
  return ExitBadCommandLine;
}

// A /LOG= file that does not open stops the run before anything is
// written: the caller asked for a record of it that it would not get.
int RefuseUnusableLog(const shell::PatchCommandLine& options, const shell::CRunLog& log) {
  if (!options.Silent) {
    shell::ShowMessage(nullptr, shell::LogUnusableText(options.LogPath, log.OpenError()), MB_ICONERROR);
  }
  return static_cast<int>(PatchOutcome::ApplyError);
}

}  // namespace

bool CPatchApp::InitInstance() {
  const shell::PatchCommandLine options = shell::ReadPatchCommandLine();

  // Buttons and statics in the style of the common controls 6 the manifest
  // asks for, and the dialog's progress bar.
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  oklInitializeLibrary();
  {
    shell::CRunLog log;
    const bool logUnusable = !options.LogPath.empty() && !log.Open(options.LogPath);
    // One stub serves every patch: the version is the patch's own.
    const Expected<PatchVersions> versions = ReadOwnPatchVersions();
    const std::string version = versions.IsOk() ? versions->Version.GetText() : UnknownVersion;
    log.SetPatchVersion(version);
    if (options.Help || !options.Unknown.empty())
      ExitCode = AnswerCommandLine(options, log);
    else if (logUnusable)
      ExitCode = RefuseUnusableLog(options, log);
    else
      ExitCode = options.Silent ? RunSilently(log) : RunDialog(log, version);
  }  // every object of the run is gone before the library stops
  oklCloseLibrary();
  return false;
}

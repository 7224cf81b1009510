#include "app/shell/patch_app.h"

#include <windows.h>
#include <commctrl.h>

#include "app/shell/command_line.h"
#include "app/shell/patch_dlg.h"
#include "app/shell/patch_run.h"
#include "app/shell/run_log.h"
#include "core/library.h"

namespace {

// The unattended run: no window and no message box; the outcome is the
// exit code and, with /LOG, a line of the log.
int RunSilently(shell::CRunLog& log) {
  PatchProcedure procedure(&log);
  return static_cast<int>(shell::RunPatchProcedure(procedure, log, true).Outcome);
}

// Ending the dialog without pressing the start button changes nothing: 0.
int RunDialog(shell::CRunLog& log) {
  CPatchDlg dialog(nullptr, log);
  dialog.DoModal();
  return dialog.WasRun() ? static_cast<int>(dialog.LastOutcome()) : 0;
}

}  // namespace

bool CPatchApp::InitInstance() {
  const shell::PatchCommandLine options = shell::ReadPatchCommandLine();

  // Buttons and statics in the style of the common controls 6 the manifest
  // asks for.
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  oklInitializeLibrary();
  {
    shell::CRunLog log;
    if (!options.LogPath.empty()) log.Open(options.LogPath);
    for (const std::wstring& argument : options.Ignored) log.Ignored(argument);
    ExitCode = options.Silent ? RunSilently(log) : RunDialog(log);
  }  // every object of the run is gone before the library stops
  oklCloseLibrary();
  return false;
}

#include "app/shell/patch_run.h"

namespace shell {

PatchOutcome RunPatchProcedure(PatchProcedure& procedure, CRunLog& log, bool silent) {
  if (log.IsOpen()) {
    log.Started(silent);
    log.InstallDirectory(procedure.GetInstallLocation());
  }
  const PatchOutcome outcome = procedure.OnOK();
  log.Outcome(static_cast<int>(outcome), OutcomeMessage(outcome));
  return outcome;
}

}  // namespace shell

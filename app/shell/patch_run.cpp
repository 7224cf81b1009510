#include "app/shell/patch_run.h"

namespace shell {

PatchRun RunPatchProcedure(PatchProcedure& procedure, CRunLog& log, bool silent) {
  log.Started(silent);
  const PatchRun run = procedure.Run();
  // Patch data that did not open is told by the outcome alone; damaged
  // data, and every failure while applying, name the file and the cause.
  if (run.Failure && (run.Outcome == PatchOutcome::ApplyError || run.Failure->Step == PatchStep::VerifyPatchData)) {
    log.FileFailed(*run.Failure);
  }
  log.LeftToRestore(run.LeftToRestore);
  log.Outcome(run.Outcome);
  return run;
}

}  // namespace shell

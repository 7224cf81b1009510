#include "app/shell/patch_run.h"

namespace shell {

PatchRun RunPatchProcedure(PatchProcedure& procedure, CRunLog& log, bool silent) {
  log.Started(silent);
  const PatchRun run = procedure.Run();
  // Patch data that did not open is told by the outcome alone.
  if (run.Outcome == PatchOutcome::ApplyError && run.Failure) log.FileFailed(*run.Failure);
  log.Outcome(run.Outcome);
  return run;
}

}  // namespace shell

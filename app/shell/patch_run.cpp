#include "app/shell/patch_run.h"

namespace shell {

PatchRun RunPatchProcedure(PatchProcedure& procedure, CRunLog& log, bool silent) {
  log.Started(silent);
  const PatchRun run = procedure.Run();
  // Patch data that did not open is told by the outcome alone.
  if (run.Outcome == PatchOutcome::ApplyError && run.Failure) log.FileFailed(*run.Failure);
  if (run.Refusal) log.Refused(*run.Refusal);
  log.Outcome(run);
  return run;
}

}  // namespace shell

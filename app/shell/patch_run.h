// What the dialog and the unattended run share: the outcome's message and
// the record of a run in the /LOG file.
#pragma once

#include "patch/patch_procedure.h"
#include "app/shell/run_log.h"

namespace shell {

// Runs the procedure once (one press of the start button), recording the
// run in `log` when it is open.
PatchOutcome RunPatchProcedure(PatchProcedure& procedure, CRunLog& log, bool silent);

}  // namespace shell

// What the dialog and the unattended run share: one run of the procedure,
// recorded in the /LOG file.
#pragma once

#include "app/shell/run_log.h"
#include "patch/patch_procedure.h"

namespace shell {

// Runs the procedure once (one press of the start button), recording the
// run in `log` when it is open. The procedure must report to `log` as its
// observer.
PatchRun RunPatchProcedure(PatchProcedure& procedure, CRunLog& log, bool silent);

}  // namespace shell

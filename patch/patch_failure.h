// The failure record of a patch run: which file, at which step, and why.
// The procedure stops at its first failure, so a run has at most one.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"
#include "core/string.h"

// The steps at which a run can fail, in the order it takes them.
enum class PatchStep : std::uint8_t {
  OpenPatchFile,   // the patch executable (or archive) would not open
  ReadExecutable,  // it is no executable the PE reader takes
  FindPatchData,   // the executable carries no patch data resource
  OpenArchive,     // the patch data is no archive, or its root directory is damaged
  CheckNames,      // a name of the level could leave the directory or misname a file
  EnterDirectory,  // an archive subdirectory would not open, or lies too deep
  OpenEntry,       // a file entry would not open
  ReadEntry,       // a file entry ended short or failed its check
  WriteTarget,     // the target could not be created, written or put in place
};

struct PatchFailure {
  PatchFailure(const EString& path, PatchStep step, Status cause) : Path(path), Step(step), Cause(cause) {}

  EString Path;  // the file or directory concerned (system ANSI code page)
  PatchStep Step;
  // Why, as far as it is known: a bare Failed where nobody said more.
  Status Cause;
  // The system's own words where they say more than the cause's code
  // (why a file would not open); empty otherwise.
  std::string SystemReason;

  // SystemReason where there is one, else the cause's description.
  std::string Reason() const { return SystemReason.empty() ? Cause.Describe() : SystemReason; }
};

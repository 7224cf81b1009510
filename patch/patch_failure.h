// The failure record of a patch run: which file, at which step, and why.
// The procedure stops at its first failure, so a run has at most one.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"
#include "core/string.h"

// The steps at which a run can fail, in the order it takes them.
enum class PatchStep : std::uint8_t {
  Lock,             // another patcher is at work on the installation
  Recover,          // a journal a killed run left could not be dealt with
  OpenPatchFile,    // the patch executable (or archive) would not open
  ReadExecutable,   // it is no executable the PE reader takes
  FindPatchData,    // the executable carries no patch data resource
  OpenArchive,      // the patch data is no archive, or its root directory is damaged
  VerifyPatchData,  // the patch data do not match their digest, or an entry fails its check
  CheckNames,       // a name of the level could leave the directory or misname a file
  EnterDirectory,   // an archive subdirectory would not open, or lies too deep
  CheckFolder,      // a target folder is missing, or reached through a link leading outside
  CheckTarget,      // a target is in use, read-only, no plain file, or a link leading outside
  CheckLog,         // an uninstall log exists but cannot be used
  CheckSpace,       // the volume has no room for the new files and logs
  WriteJournal,     // the work folder or the journal could not be written
  OpenEntry,        // a file entry would not open
  ReadEntry,        // a file entry ended short or failed its check
  WriteTarget,      // the target could not be created, written, backed up or put in place
  WriteLog,         // the new uninstall log could not be written or put in place
  Commit,           // the commit mark could not be written
};

struct PatchFailure {
  PatchFailure(const EWideString& path, PatchStep step, Status cause) : Path(path), Step(step), Cause(cause) {}

  EWideString Path;  // the file, folder or log concerned
  PatchStep Step;
  // Why, as far as it is known: a bare Failed where nobody said more.
  Status Cause;
  // What the cause is about when it is not Path itself: the missing folder
  // a file would go into, the link on its way; empty otherwise.
  EWideString Related;
  // The system's own words where they say more than the cause's code
  // (why a file would not open); empty otherwise.
  std::string SystemReason;

  // SystemReason where there is one, else the cause's description.
  std::string Reason() const { return SystemReason.empty() ? Cause.Describe() : SystemReason; }
};

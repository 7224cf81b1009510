// Why a file operation failed, as a cause a user can act on. The file
// seams report failure as false, null or a short count; the cause is then
// the calling thread's last system error (errno, GetLastError), read here
// right after the failure, before anything else can overwrite it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class FileError : std::uint8_t {
  None,          // the last operation did not fail, or nothing was said
  NotFound,      // no such file or folder
  AccessDenied,  // read-only, or no right to it
  InUse,         // another program holds it (a sharing violation, a lock)
  NoSpace,       // the disk is full, or a file-size limit was reached
  Unnamable,     // the path cannot be named in the system's charset
  Other,         // any other failure the system reported
};

// The cause of the calling thread's last failed file operation.
FileError LastFileError();

// Makes `error` the calling thread's last error (as the system's own code
// for it), for code that fails of its own accord and the fault hook.
void SetLastFileError(FileError error);

// The calling thread's last system error code exactly (errno,
// GetLastError), to be put back with RestoreLastSystemError after cleanup
// work that may overwrite it: the cause and its words survive.
std::uint32_t LastSystemError();
void RestoreLastSystemError(std::uint32_t code);

// The system's own words for its last error ("No space left on device"),
// empty when it has none.
std::string LastFileErrorText();

}  // namespace platform

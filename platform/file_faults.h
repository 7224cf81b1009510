// Test hook for the file seams: makes a chosen file operation fail as the
// system would (a full disk, a refusal, a file in use), so that tests can
// reach every failure path of a procedure that writes many files. Counted
// across the process from the moment it is armed; disarmed it costs one
// atomic load per operation.
#pragma once

#include <cstdint>

#include "platform/file_error.h"

namespace platform {

// The kinds of operation the hook counts (bits of a mask).
enum class FileOperation : std::uint32_t {
  Write = 0x01,   // a write, a copy between files, cutting a file's end
  Create = 0x02,  // a new file or folder
  Rename = 0x04,  // a move over another name
  Delete = 0x08,  // removing a file or an empty folder
  Link = 0x10,    // a second name for a file, or a name for an unnamed one
  Flush = 0x20,   // forcing data to the disk
};
constexpr std::uint32_t AllFileOperations = 0x3F;

enum class FileFaultMode : std::uint8_t {
  Once,        // the chosen operation fails, later ones work
  Sticky,      // the chosen operation and every later one fail (a full disk)
  EndProcess,  // the process ends at once before the chosen operation, as if
               // it were killed there (exit code FaultEndedProcess)
};
constexpr int FaultEndedProcess = 86;

// Counted from now, the `nth` operation (1 = the next) of the kinds in
// `kinds` fails with `cause` (or ends the process). An `nth` of 0 disarms
// the hook.
void FailFileOperation(std::uint64_t nth, FileError cause, FileFaultMode mode = FileFaultMode::Once,
                       std::uint32_t kinds = AllFileOperations);
// Operations of the armed kinds counted since the hook was armed.
std::uint64_t CountedFileOperations();
// Whether the armed failure has happened.
bool FileFailureInjected();

// For the seams: true when this operation must fail; the cause is then the
// thread's last file error.
bool FileOperationRefused(FileOperation operation);

}  // namespace platform

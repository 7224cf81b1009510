/*
 * Turns the platform's file error causes into status codes, with Unnamable reported as
 * Unsupported; LastFileStatus reads the calling thread's last error through this mapping.
 */
#include "files/file_status.h"

StatusCode FileErrorCode(platform::FileError error) {
  switch (error) {
    case platform::FileError::NotFound:
      return StatusCode::NotFound;
    case platform::FileError::AccessDenied:
      return StatusCode::AccessDenied;
    case platform::FileError::InUse:
      return StatusCode::InUse;
    case platform::FileError::NoSpace:
      return StatusCode::NoSpace;
    case platform::FileError::Unnamable:
      return StatusCode::Unsupported;
    // A failure with no recorded cause still reports IoError.
    case platform::FileError::None:
    case platform::FileError::Other:
      break;
  }
  return StatusCode::IoError;
}

Status LastFileStatus(const char* detail) { return Status(FileErrorCode(platform::LastFileError()), detail); }

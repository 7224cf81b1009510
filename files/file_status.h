// The cause of a failed file operation as the system's Status: the seams
// say why through the thread's last file error, read right after the
// failure (platform/file_error.h).
#pragma once

#include "core/status.h"
#include "platform/file_error.h"

// The StatusCode of a platform cause: NotFound, AccessDenied, InUse,
// NoSpace, Unsupported (a path the system cannot spell), else IoError.
StatusCode FileErrorCode(platform::FileError error);

// The calling thread's last file error as a failure with `detail`.
Status LastFileStatus(const char* detail = nullptr);

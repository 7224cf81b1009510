// Putting a finished file in place of another in one step, so that a
// reader (or a crash) sees either the old file or the new one, never a mix.
// Paths are zero-terminated bytes in the system ANSI code page, or UTF-16
// (see platform/file.h). A failure's cause is LastFileError().
#pragma once

namespace platform {

// Moves `source` over `target`, replacing it. Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. POSIX: rename. Both
// must be on one volume. False on failure (`target` is then unchanged).
bool MoveFileOver(const char* source, const char* target);
bool MoveFileOver(const char16_t* source, const char16_t* target);

// Removes a file; false when it could not be removed.
bool RemoveFile(const char* path);
bool RemoveFile(const char16_t* path);

// True when something (file or directory) exists at `path`.
bool PathExists(const char* path);
bool PathExists(const char16_t* path);

// A number that differs between processes running at the same time, for
// names of temporary files.
unsigned long CurrentProcessNumber();

}  // namespace platform

// Disk files: open with access, sharing and creation flags, read, write,
// 64-bit pointer moves, size, end of file, flush, duplicate, full path.
// Paths are zero-terminated bytes in the system ANSI code page, or UTF-16
// where a path may name what the ANSI code page cannot (Windows: the wide
// API; POSIX: converted to the locale's charset without loss, or refused).
// A failure's cause is LastFileError() (platform/file_error.h).
#pragma once

#include <cstdint>

namespace platform {

// An open file; null means none. Owned by whoever opened it (CloseFile).
struct FileRecord;
using FileHandle = FileRecord*;

// Open flags. The values are those of the file objects' attribute word so
// that callers can pass their flags through unchanged.
constexpr std::uint32_t FileCreate = 0x01;      // create, truncating an existing file
constexpr std::uint32_t FileRead = 0x02;
constexpr std::uint32_t FileWrite = 0x04;
constexpr std::uint32_t FileShareRead = 0x10;   // others may read meanwhile
constexpr std::uint32_t FileShareWrite = 0x20;  // others may write meanwhile

// Move origins.
constexpr int FileBegin = 0;
constexpr int FileCurrent = 1;
constexpr int FileEnd = 2;

// False when `path` names a drive ("X:...") that does not exist, so that
// nothing is asked of it. Paths without a drive letter always pass; POSIX
// has no drives.
bool DriveExists(const char* path);
bool DriveExists(const char16_t* path);

// Opens or creates a file. Without FileCreate the file must exist. Another
// open of the same file that the sharing flags on either side forbid fails,
// as on Windows (POSIX emulates this with open-file-description locks).
// Windows: system error dialogs are suppressed during the open.
FileHandle OpenFile(const char* path, std::uint32_t flags);
FileHandle OpenFile(const char16_t* path, std::uint32_t flags);

// Creates a new file for writing only; fails when anything exists at
// `path`. For private temporary files: one system call, no sharing granted
// to others (POSIX: none enforced), nothing to truncate.
FileHandle CreateNewFile(const char* path);
FileHandle CreateNewFile(const char16_t* path);

// Creates a file for reading and writing that has no name yet, in
// `directory`: nobody sees it, and it vanishes when closed (or when the
// process dies) unless NameFile named it first. Null where that cannot be
// done (Windows, a file system without unnamed files): callers then write
// a named temporary file instead.
FileHandle CreateUnnamedFile(const char* directory);
FileHandle CreateUnnamedFile(const char16_t* directory);

// Gives a file from CreateUnnamedFile the name `path`, in the directory it
// was created in, replacing a file of that name in one step. False on
// failure (POSIX: errno says why); `path` is then as it was.
bool NameFile(FileHandle file, const char* path);
bool NameFile(FileHandle file, const char16_t* path);

// Moves the file open as `file`, made by CreateNewFile at `path`, over
// `target`, replacing a file of that name in one step; the file stays open.
// Windows renames through the handle, which spares opening the file again
// by its name (under Wine, a round trip to the server per file); POSIX
// renames `path`. False on failure (LastFileError says why); `target` is
// then as it was.
bool MoveOpenFileOver(FileHandle file, const char16_t* path, const char16_t* target);

// Makes the open file executable by everyone and writable by its owner
// only (mode 0755). Windows has no such bits: true, nothing done.
bool MakeFileExecutable(FileHandle file);

// A second handle on the same open file: same access, shared position.
FileHandle DuplicateFile(FileHandle file);

void CloseFile(FileHandle file);

// One system call each; the bytes actually moved (0 on error).
std::uint32_t ReadFile(FileHandle file, void* buffer, std::uint32_t count);
std::uint32_t WriteFile(FileHandle file, const void* buffer, std::uint32_t count);

// Copies up to `count` bytes from `source`'s position to `target`'s
// position, advancing both: inside the system where it can (Linux:
// copy_file_range), otherwise by reads and writes through `buffer`
// (`bufferSize` bytes). The bytes copied; fewer at the end of `source` or
// after an error.
std::uint64_t CopyFileData(FileHandle source, FileHandle target, std::uint64_t count, void* buffer,
                           std::uint32_t bufferSize);

// False on error.
bool GetFileSize(FileHandle file, std::uint64_t* size);
bool MoveFilePointer(FileHandle file, std::int64_t offset, int origin, std::uint64_t* position);
bool SetEndOfFile(FileHandle file);  // at the current position
// Forces what was written to the disk (FlushFileBuffers, fsync).
bool FlushFile(FileHandle file);

// The full path of `path` in the manner of GetFullPathNameA: writes it into
// `buffer` (capacity `capacity` bytes, terminator included) and returns its
// length; when it does not fit, returns the capacity needed (terminator
// included) and writes nothing useful; 0 on failure. `*fileName` receives a
// pointer into `buffer` at the start of the last path component.
std::uint32_t GetFullPath(const char* path, std::uint32_t capacity, char* buffer, char** fileName);

}  // namespace platform

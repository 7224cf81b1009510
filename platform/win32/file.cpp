/*
 * Implements the platform file calls over Win32 handles. A FileHandle is the HANDLE itself, and
 * INVALID_HANDLE_VALUE becomes null, so null means failure. UTF-16 paths go to the wide calls and
 * byte paths to the ANSI calls. Creating, writing, truncating, flushing and renaming first ask
 * FileOperationRefused and fail when it refuses. Opens and creates run with critical-error dialogs
 * turned off. Unnamed files are not supported, so a new named file is renamed through its handle
 * with MoveOpenFileOver.
 */
#include "platform/file.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_faults.h"

namespace platform {

// The record is the Win32 handle itself.
namespace {
HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<FileHandle>(handle);
}
}  // namespace

bool DriveExists(const char* path) {
  // A path without a drive letter, such as a relative or UNC path, counts as existing; only an
  // "X:" prefix is checked.
  if (!path || !path[0] || path[1] != ':') return true;
  char root[] = "A:\\";
  root[0] = path[0];
  const UINT type = GetDriveTypeA(root);
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

namespace {
struct OpenRequest {
  DWORD Access = 0;
  DWORD Share = 0;
  DWORD Disposition = OPEN_EXISTING;
};

// FileCreate maps to CREATE_ALWAYS, which truncates an existing file. Without it, the file must
// already exist.
OpenRequest RequestFor(std::uint32_t flags) {
  OpenRequest request;
  if (flags & FileRead) request.Access |= GENERIC_READ;
  if (flags & FileWrite) request.Access |= GENERIC_WRITE;
  if (flags & FileShareRead) request.Share |= FILE_SHARE_READ;
  if (flags & FileShareWrite) request.Share |= FILE_SHARE_WRITE;
  request.Disposition = (flags & FileCreate) ? CREATE_ALWAYS : OPEN_EXISTING;
  return request;
}
}  // namespace

bool DriveExists(const char16_t* path) {
  if (!path || !path[0] || path[1] != u':') return true;
  // A drive found once is taken as there for the rest of the run: asking
  // again costs, under Wine, a round trip to the mount manager per file.
  // Should it go meanwhile, the open itself fails, without a dialog.
  static std::atomic<std::uint32_t> found{0};
  // OR with 0x20 folds an ASCII upper-case letter to lower case: 'C' (0x43) becomes 'c', which is
  // bit 2. A non-letter gives bit 0, so it is never cached and is checked every time.
  const char16_t letter = path[0] | 0x20;
  const std::uint32_t bit = letter >= u'a' && letter <= u'z' ? 1u << (letter - u'a') : 0;
  if (found.load(std::memory_order_relaxed) & bit) return true;
  wchar_t root[] = L"A:\\";
  root[0] = static_cast<wchar_t>(path[0]);
  const UINT type = GetDriveTypeW(root);
  const bool exists = type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
  // Only a drive that was found is cached; a missing drive is checked again next time.
  if (exists) found.fetch_or(bit, std::memory_order_relaxed);
  return exists;
}

FileHandle OpenFile(const char16_t* path, std::uint32_t flags) {
  if (!path || !*path) return nullptr;
  if ((flags & FileCreate) && FileOperationRefused(FileOperation::Create)) return nullptr;
  const OpenRequest request = RequestFor(flags);
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path), request.Access, request.Share, nullptr,
                              request.Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The open's error is saved across SetErrorMode and set again, so the caller reads the reason
  // CreateFileW failed.
  const DWORD error = GetLastError();
  SetErrorMode(previousMode);
  SetLastError(error);
  return FromHandle(handle);
}

FileHandle CreateNewFile(const char16_t* path) {
  if (!path || !*path) return nullptr;
  if (FileOperationRefused(FileOperation::Create)) return nullptr;
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  // The right to delete lets MoveOpenFileOver rename it through the handle.
  HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  SetErrorMode(previousMode);
  SetLastError(error);
  return FromHandle(handle);
}

FileHandle CreateUnnamedFile(const char16_t*) { return nullptr; }

bool NameFile(FileHandle, const char16_t*) { return false; }

// The current name is ignored because the rename goes through the handle, which needs the DELETE
// right that the wide CreateNewFile asks for.
bool MoveOpenFileOver(FileHandle file, const char16_t*, const char16_t* target) {
  if (!file || !target || !*target) return false;
  if (FileOperationRefused(FileOperation::Rename)) return false;
  const std::size_t length = std::char_traits<char16_t>::length(target);
  // The name follows the fixed header and includes its terminator: a 10-unit target needs
  // offsetof(FileName) plus 22 bytes.
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(wchar_t);
  // Whole records, so that the handle in it is aligned.
  std::vector<FILE_RENAME_INFO> buffer((size + sizeof(FILE_RENAME_INFO) - 1) / sizeof(FILE_RENAME_INFO));
  FILE_RENAME_INFO* info = buffer.data();
  // An existing target is replaced.
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  // The length excludes the terminator, which memcpy still copies.
  info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  std::memcpy(info->FileName, target, (length + 1) * sizeof(wchar_t));
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(FILE_RENAME_INFO));
  return SetFileInformationByHandle(ToHandle(file), FileRenameInfo, info, bytes) != 0;
}

FileHandle OpenFile(const char* path, std::uint32_t flags) {
  if (!path || !*path) return nullptr;
  if ((flags & FileCreate) && FileOperationRefused(FileOperation::Create)) return nullptr;
  DWORD access = 0, share = 0;
  if (flags & FileRead) access |= GENERIC_READ;
  if (flags & FileWrite) access |= GENERIC_WRITE;
  if (flags & FileShareRead) share |= FILE_SHARE_READ;
  if (flags & FileShareWrite) share |= FILE_SHARE_WRITE;
  const DWORD disposition = (flags & FileCreate) ? CREATE_ALWAYS : OPEN_EXISTING;
  // An empty removable drive must not bring up a system dialog.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE handle = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetErrorMode(previousMode);
  return FromHandle(handle);
}

FileHandle CreateNewFile(const char* path) {
  if (!path || !*path) return nullptr;
  if (FileOperationRefused(FileOperation::Create)) return nullptr;
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetErrorMode(previousMode);
  return FromHandle(handle);
}

// Windows names every file it creates; callers write a named temporary
// file and move it over the target instead.
FileHandle CreateUnnamedFile(const char*) { return nullptr; }

bool NameFile(FileHandle, const char*) { return false; }

// Windows has no execute bit, so any non-null handle succeeds.
bool MakeFileExecutable(FileHandle file) { return file != nullptr; }

FileHandle DuplicateFile(FileHandle file) {
  if (!file) return nullptr;
  HANDLE process = GetCurrentProcess();
  HANDLE copy = INVALID_HANDLE_VALUE;
  // The copy has the same rights as the original and can be inherited by child processes.
  if (!DuplicateHandle(process, ToHandle(file), process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return FromHandle(copy);
}

void CloseFile(FileHandle file) {
  if (file) CloseHandle(ToHandle(file));
}

std::uint32_t ReadFile(FileHandle file, void* buffer, std::uint32_t count) {
  DWORD done = 0;
  // A return of zero means either failure or end of file.
  if (!file || !::ReadFile(ToHandle(file), buffer, count, &done, nullptr)) return 0;
  return done;
}

std::uint32_t WriteFile(FileHandle file, const void* buffer, std::uint32_t count) {
  DWORD done = 0;
  // Refusal is asked only for a real handle; a null handle fails on the next line.
  if (file && FileOperationRefused(FileOperation::Write)) return 0;
  if (!file || !::WriteFile(ToHandle(file), buffer, count, &done, nullptr)) return 0;
  return done;
}

// Windows has no in-kernel copy between two open handles: the buffer it is.
std::uint64_t CopyFileData(FileHandle source, FileHandle target, std::uint64_t count, void* buffer,
                           std::uint32_t bufferSize) {
  if (!source || !target) return 0;
  std::uint64_t done = 0;
  // Each round moves at most bufferSize bytes, so count 10 with a 4-byte buffer goes 4, 4, 2. The
  // loop stops at end of file or on a short write and returns the bytes written. A zero bufferSize
  // copies nothing.
  while (done < count && bufferSize > 0) {
    const std::uint64_t rest = count - done;
    const std::uint32_t piece = rest < bufferSize ? static_cast<std::uint32_t>(rest) : bufferSize;
    const std::uint32_t got = ReadFile(source, buffer, piece);
    if (got == 0) break;
    const std::uint32_t put = WriteFile(target, buffer, got);
    done += put;
    if (put != got) break;
  }
  return done;
}

bool GetFileSize(FileHandle file, std::uint64_t* size) {
  LARGE_INTEGER value;
  if (!file || !GetFileSizeEx(ToHandle(file), &value)) return false;
  *size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool MoveFilePointer(FileHandle file, std::int64_t offset, int origin, std::uint64_t* position) {
  if (!file) return false;
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  // origin is passed as the Win32 move method, so 0, 1 and 2 mean begin, current and end.
  if (!SetFilePointerEx(ToHandle(file), distance, &result, static_cast<DWORD>(origin))) return false;
  *position = static_cast<std::uint64_t>(result.QuadPart);
  return true;
}

bool SetEndOfFile(FileHandle file) {
  if (file && FileOperationRefused(FileOperation::Write)) return false;
  return file && ::SetEndOfFile(ToHandle(file));
}

bool FlushFile(FileHandle file) {
  if (file && FileOperationRefused(FileOperation::Flush)) return false;
  return file && FlushFileBuffers(ToHandle(file));
}

std::uint32_t GetFullPath(const char* path, std::uint32_t capacity, char* buffer, char** fileName) {
  char* name = nullptr;
  // Returns the length without the terminator on success, the needed size with the terminator when
  // capacity is too small, and 0 on failure. fileName points into buffer at the last path
  // component.
  const DWORD n = GetFullPathNameA(path, capacity, buffer, &name);
  if (fileName) *fileName = name;
  return n;
}

}  // namespace platform

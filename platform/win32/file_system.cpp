/*
 * Wraps Win32 file-system calls behind the platform API with UTF-16 paths: querying, resolving,
 * linking, creating and removing paths, listing folders and reading free space. Calls that change
 * the disk first ask FileOperationRefused, which can make them fail before any system call.
 * Failures come back as false with the cause in the thread's Win32 error code, and several
 * functions save and restore that code so their own cleanup does not overwrite it. RemoveFiles
 * splits a long list between the calling thread and one helper thread that share a Removal record.
 */
#include "platform/file_system.h"

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "platform/file_faults.h"

namespace platform {
namespace {

const wchar_t* W(const char16_t* path) { return reinterpret_cast<const wchar_t*>(path); }

constexpr wchar_t LongPrefix[] = L"\\\\?\\";
constexpr wchar_t LongUncPrefix[] = L"\\\\?\\UNC\\";

}  // namespace

// Returns true both when the path exists, with info filled in, and when it is missing, with info
// left default so Exists is false. False means the query itself failed, and the error code is set;
// a null or empty path fails with ERROR_FILE_NOT_FOUND.
bool GetPathInfo(const char16_t* path, PathInfo* info) {
  *info = PathInfo();
  if (!path || !*path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(W(path), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  info->Exists = true;
  info->IsDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->IsLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Regular means neither a folder nor a device, so a reparse point that is not a folder counts as
  // both regular and a link. ReadOnly is kept false for folders.
  info->IsRegular = !info->IsDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info->ReadOnly = !info->IsDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The size is joined from two 32-bit halves: a high part of 1 and a low part of 16 give
  // 4,294,967,312 bytes.
  info->Size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool CanNamePath(const char16_t* path) { return path != nullptr; }

// Opens the path with no read or write access and asks the system for the final path of the
// handle, which follows links. The result is returned without the long-path prefix.
bool ResolvePath(const char16_t* path, std::u16string* resolved) {
  resolved->clear();
  if (!path || !*path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // Folders open only with backup semantics; nothing is read or written.
  HANDLE handle = CreateFileW(W(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  // A buffer that is too small makes the call return the size it needs, terminator included, so
  // the buffer grows to that size and the call is made once more. A path that grew in between
  // still fails the check below.
  if (length >= final.size()) {
    final.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  }
  // The error is captured before CloseHandle, which may change it, and is restored for the failure
  // return.
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (length == 0 || length >= final.size()) {
    SetLastError(error);
    return false;
  }
  final.resize(length);
  // `\\?\UNC\server\share` becomes `\\server\share`, and `\\?\C:\dir` becomes `C:\dir`.
  if (final.compare(0, 8, LongUncPrefix) == 0) {
    final = L"\\\\" + final.substr(8);
  } else if (final.compare(0, 4, LongPrefix) == 0) {
    final = final.substr(4);
  }
  resolved->assign(final.begin(), final.end());
  return true;
}

bool MakeHardLink(const char16_t* existing, const char16_t* link) {
  if (!existing || !link) return false;
  if (FileOperationRefused(FileOperation::Link)) return false;
  // CreateHardLinkW takes the new link's name first and the existing file second, the reverse of
  // this function's parameters.
  return CreateHardLinkW(W(link), W(existing), nullptr) != 0;
}

bool MakeDirectory(const char16_t* path) {
  if (!path) return false;
  if (FileOperationRefused(FileOperation::Create)) return false;
  return CreateDirectoryW(W(path), nullptr) != 0;
}

bool RemoveEmptyDirectory(const char16_t* path) {
  if (!path) return false;
  if (FileOperationRefused(FileOperation::Delete)) return false;
  return RemoveDirectoryW(W(path)) != 0;
}

namespace {

// One list shared by the threads removing it: each takes the next path.
struct Removal {
  const std::vector<std::u16string>* Paths = nullptr;
  std::atomic<std::size_t> Next{0};
  // Holds the last failure any thread saw, and ERROR_SUCCESS means every deletion succeeded. Later
  // failures overwrite earlier ones, so only one cause is reported.
  std::atomic<DWORD> Error{ERROR_SUCCESS};
};

DWORD WINAPI RemoveTaken(void* context) {
  Removal& removal = *static_cast<Removal*>(context);
  // fetch_add hands each index to exactly one thread. Each thread stops once the counter passes
  // the end, so Next can finish above the size.
  for (std::size_t i; (i = removal.Next.fetch_add(1)) < removal.Paths->size();) {
    const std::u16string& path = (*removal.Paths)[i];
    if (FileOperationRefused(FileOperation::Delete) || !DeleteFileW(W(path.c_str()))) {
      const DWORD error = GetLastError();
      // A refusal may leave the error code at ERROR_SUCCESS, which would read as success, so
      // ERROR_ACCESS_DENIED is stored in its place.
      removal.Error.store(error == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : error);
    }
  }
  return 0;
}

// Below this a second thread costs more than it saves.
constexpr std::size_t RemovalsWorthAThread = 64;

}  // namespace

bool RemoveFiles(const std::vector<std::u16string>& paths) {
  Removal removal;
  removal.Paths = &paths;
  // With 64 or more paths, one helper thread shares the list with the caller. If CreateThread
  // fails, helper is null and the caller removes every path alone.
  HANDLE helper = paths.size() >= RemovalsWorthAThread ? CreateThread(nullptr, 0, &RemoveTaken, &removal, 0, nullptr)
                                                        : nullptr;
  RemoveTaken(&removal);
  if (helper) {
    // The wait must finish before returning, because the helper reads removal, which lives in this
    // stack frame.
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
  }
  const DWORD error = removal.Error.load();
  if (error == ERROR_SUCCESS) return true;
  SetLastError(error);
  return false;
}

bool HidePath(const char16_t* path) {
  if (!path) return false;
  const DWORD attributes = GetFileAttributesW(W(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(W(path), attributes | FILE_ATTRIBUTE_HIDDEN) != 0;
}

// Only consults FileOperationRefused; no system call flushes the folder here.
bool FlushDirectory(const char16_t* path) {
  if (!path) return false;
  return !FileOperationRefused(FileOperation::Flush);
}

bool GetVolumeFreeSpace(const char16_t* directory, std::uint64_t* bytes) {
  ULARGE_INTEGER available;
  if (!directory || !GetDiskFreeSpaceExW(W(directory), &available, nullptr, nullptr)) return false;
  *bytes = available.QuadPart;
  return true;
}

bool ListDirectory(const char16_t* directory, std::vector<std::u16string>* names) {
  names->clear();
  if (!directory) return false;
  std::wstring pattern = W(directory);
  // A separator is added unless one already ends the path, and then the wildcard: C:\dir gives
  // C:\dir\*. An empty path gives * alone.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  // A folder with no match at all reports ERROR_FILE_NOT_FOUND, which is taken as an empty listing
  // and returns true.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    names->emplace_back(name.begin(), name.end());
  } while (FindNextFileW(search, &found));
  // FindNextFileW ends with ERROR_NO_MORE_FILES when the listing is complete, and any other code
  // means it stopped early. The code is kept across FindClose for the caller.
  const DWORD error = GetLastError();
  FindClose(search);
  SetLastError(error);
  return error == ERROR_NO_MORE_FILES;
}

}  // namespace platform

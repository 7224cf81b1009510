/*
 * Translates between the thread's Win32 error code and the portable FileError categories in both
 * directions, and renders the current code as UTF-8 text. LastFileError folds several Win32 codes
 * into one category, while SetLastFileError writes back one representative code per category, so a
 * round trip keeps the category but not the exact code. LastSystemError and RestoreLastSystemError
 * save and put back the raw code around calls that may overwrite it.
 */
#include "platform/file_error.h"

#include <windows.h>

namespace platform {

FileError LastFileError() {
  switch (GetLastError()) {
    case ERROR_SUCCESS:
      return FileError::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return FileError::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FileError::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return FileError::InUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return FileError::NoSpace;
    case ERROR_NO_UNICODE_TRANSLATION:
      return FileError::Unnamable;
    default:
      return FileError::Other;
  }
}

void SetLastFileError(FileError error) {
  switch (error) {
    case FileError::None: SetLastError(ERROR_SUCCESS); break;
    case FileError::NotFound: SetLastError(ERROR_FILE_NOT_FOUND); break;
    case FileError::AccessDenied: SetLastError(ERROR_ACCESS_DENIED); break;
    case FileError::InUse: SetLastError(ERROR_SHARING_VIOLATION); break;
    case FileError::NoSpace: SetLastError(ERROR_DISK_FULL); break;
    case FileError::Unnamable: SetLastError(ERROR_NO_UNICODE_TRANSLATION); break;
    case FileError::Other: SetLastError(ERROR_GEN_FAILURE); break;
  }
}

std::uint32_t LastSystemError() { return GetLastError(); }

void RestoreLastSystemError(std::uint32_t code) { SetLastError(code); }

// Asks the system for the message in UTF-16, sizes the UTF-8 string with a first
// WideCharToMultiByte call and fills it with a second, then strips the trailing line break and
// spaces. ERROR_SUCCESS yields an empty string.
std::string LastFileErrorText() {
  const DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) return std::string();
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (length > 0 && text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      utf8.resize(static_cast<std::size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
    }
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) utf8.pop_back();
  }
  if (text) LocalFree(text);
  // FormatMessageW, the conversions and LocalFree may change the thread's error code; restoring it
  // lets a caller log the text and still read the code afterwards.
  SetLastError(code);
  return utf8;
}

}  // namespace platform

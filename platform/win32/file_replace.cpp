/*
 * Renames, deletes and tests files by path, taking either UTF-16 paths or narrow paths in the ANSI
 * code page. The narrow overloads convert with Wide and forward to the UTF-16 ones, so the
 * FileOperationRefused checks apply to both forms.
 */
#include "platform/file_replace.h"

#include <windows.h>

#include <vector>

#include "platform/file_faults.h"

namespace platform {

namespace {

// The paths are in the ANSI code page; the wide calls take any length.
std::vector<wchar_t> Wide(const char* path) {
  // With a null buffer the call returns the length in wide characters, counting the terminator
  // because the input length is -1; an empty vector stands for a failed conversion.
  const int count = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, path, -1, nullptr, 0);
  if (count <= 0) return {};
  std::vector<wchar_t> wide(static_cast<std::size_t>(count));
  if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, path, -1, wide.data(), count) != count) return {};
  return wide;
}

const wchar_t* W(const char16_t* path) { return reinterpret_cast<const wchar_t*>(path); }

}  // namespace

bool MoveFileOver(const char16_t* source, const char16_t* target) {
  if (!source || !target) return false;
  if (FileOperationRefused(FileOperation::Rename)) return false;
  // MOVEFILE_REPLACE_EXISTING lets the move overwrite target, and MOVEFILE_WRITE_THROUGH makes the
  // call return only once the move is on disk.
  return MoveFileExW(W(source), W(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const char16_t* path) {
  if (!path) return false;
  if (FileOperationRefused(FileOperation::Delete)) return false;
  return DeleteFileW(W(path)) != 0;
}

bool PathExists(const char16_t* path) { return path && GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES; }

bool MoveFileOver(const char* source, const char* target) {
  std::vector<wchar_t> from = Wide(source);
  std::vector<wchar_t> to = Wide(target);
  // If either conversion fails, the function returns false without touching the file system.
  if (from.empty() || to.empty()) return false;
  return MoveFileOver(reinterpret_cast<const char16_t*>(from.data()), reinterpret_cast<const char16_t*>(to.data()));
}

bool RemoveFile(const char* path) {
  std::vector<wchar_t> wide = Wide(path);
  return !wide.empty() && RemoveFile(reinterpret_cast<const char16_t*>(wide.data()));
}

bool PathExists(const char* path) {
  std::vector<wchar_t> wide = Wide(path);
  return !wide.empty() && GetFileAttributesW(wide.data()) != INVALID_FILE_ATTRIBUTES;
}

unsigned long CurrentProcessNumber() { return GetCurrentProcessId(); }

}  // namespace platform

#include "platform/file_replace.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

// The paths are in the ANSI code page; the wide calls take any length.
std::vector<wchar_t> Wide(const char* path) {
  const int count = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, path, -1, nullptr, 0);
  if (count <= 0) return {};
  std::vector<wchar_t> wide(static_cast<std::size_t>(count));
  if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, path, -1, wide.data(), count) != count) return {};
  return wide;
}

}  // namespace

bool MoveFileOver(const char* source, const char* target) {
  std::vector<wchar_t> from = Wide(source);
  std::vector<wchar_t> to = Wide(target);
  if (from.empty() || to.empty()) return false;
  return MoveFileExW(from.data(), to.data(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const char* path) {
  std::vector<wchar_t> wide = Wide(path);
  return !wide.empty() && DeleteFileW(wide.data()) != 0;
}

bool PathExists(const char* path) {
  std::vector<wchar_t> wide = Wide(path);
  return !wide.empty() && GetFileAttributesW(wide.data()) != INVALID_FILE_ATTRIBUTES;
}

unsigned long CurrentProcessNumber() { return GetCurrentProcessId(); }

}  // namespace platform

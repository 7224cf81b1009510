/*
 * Renames, deletes and checks for files by path. The narrow overloads do the work, and the
 * char16_t overloads first convert the path with NativePath, failing without a system call when
 * the charset cannot spell it.
 */
#include "platform/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_faults.h"
#include "platform/posix/native_path.h"

namespace platform {

bool MoveFileOver(const char* source, const char* target) {
  if (FileOperationRefused(FileOperation::Rename)) return false;
  return std::rename(source, target) == 0;
}

bool RemoveFile(const char* path) {
  if (FileOperationRefused(FileOperation::Delete)) return false;
  return unlink(path) == 0;
}

// lstat does not follow a final symbolic link, so a dangling link still counts as existing.
bool PathExists(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

bool MoveFileOver(const char16_t* source, const char16_t* target) {
  std::string from, to;
  return NativePath(source, &from) && NativePath(target, &to) && MoveFileOver(from.c_str(), to.c_str());
}

bool RemoveFile(const char16_t* path) {
  std::string native;
  return NativePath(path, &native) && RemoveFile(native.c_str());
}

bool PathExists(const char16_t* path) {
  std::string native;
  return NativePath(path, &native) && PathExists(native.c_str());
}

unsigned long CurrentProcessNumber() { return static_cast<unsigned long>(getpid()); }

}  // namespace platform

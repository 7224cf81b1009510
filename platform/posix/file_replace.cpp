#include "platform/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

bool MoveFileOver(const char* source, const char* target) { return std::rename(source, target) == 0; }

bool RemoveFile(const char* path) { return unlink(path) == 0; }

bool PathExists(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

unsigned long CurrentProcessNumber() { return static_cast<unsigned long>(getpid()); }

}  // namespace platform

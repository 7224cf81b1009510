/*
 * Queries and changes the directory tree for char16_t paths, converting each through NativePath
 * before any system call, so an unspellable name fails with EILSEQ (or ENOENT when empty) without
 * touching the disk. Operations that create, delete, link or flush first ask FileOperationRefused,
 * which can turn them down; the pure queries skip that check.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_faults.h"
#include "platform/posix/native_path.h"

namespace platform {

bool GetPathInfo(const char16_t* path, PathInfo* info) {
  *info = PathInfo();
  std::string native;
  if (!NativePath(path, &native)) return false;
  struct stat status;
  // A missing path is not an error: the function returns true with Exists left false, and only
  // other lstat failures return false.
  if (lstat(native.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
  info->Exists = true;
  info->IsDirectory = S_ISDIR(status.st_mode);
  info->IsRegular = S_ISREG(status.st_mode);
  info->IsLink = S_ISLNK(status.st_mode);
  // ReadOnly is set only for regular files with no write bit for owner, group or others;
  // directories and links always report false.
  info->ReadOnly = info->IsRegular && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  info->Size = static_cast<std::uint64_t>(status.st_size);
  info->Volume = static_cast<std::uint64_t>(status.st_dev);
  return true;
}

bool CanNamePath(const char16_t* path) {
  std::string native;
  return NativePath(path, &native);
}

bool ResolvePath(const char16_t* path, std::u16string* resolved) {
  resolved->clear();
  std::string native;
  if (!NativePath(path, &native)) return false;
  char* real = realpath(native.c_str(), nullptr);
  if (!real) return false;
  const bool named = WidePath(real, resolved);
  std::free(real);
  // realpath can return a name the charset cannot turn back into UTF-16; EILSEQ then tells the
  // caller why, as NativePath does.
  if (!named) errno = EILSEQ;
  return named;
}

bool MakeHardLink(const char16_t* existing, const char16_t* link) {
  std::string from, to;
  if (!NativePath(existing, &from) || !NativePath(link, &to)) return false;
  if (FileOperationRefused(FileOperation::Link)) return false;
  return ::link(from.c_str(), to.c_str()) == 0;
}

bool MakeDirectory(const char16_t* path) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  if (FileOperationRefused(FileOperation::Create)) return false;
  return mkdir(native.c_str(), 0777) == 0;
}

bool RemoveEmptyDirectory(const char16_t* path) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  if (FileOperationRefused(FileOperation::Delete)) return false;
  return rmdir(native.c_str()) == 0;
}

// Tries every path even after a failure; errno then holds the error of the last failing path,
// EILSEQ for one that could not be converted.
bool RemoveFiles(const std::vector<std::u16string>& paths) {
  bool all = true;
  int error = 0;
  for (const std::u16string& path : paths) {
    std::string native;
    if (!NativePath(path.c_str(), &native)) {
      all = false;
      error = EILSEQ;
      continue;
    }
    if (FileOperationRefused(FileOperation::Delete) || unlink(native.c_str()) != 0) {
      all = false;
      error = errno;
    }
  }
  if (!all) errno = error;
  return all;
}

bool HidePath(const char16_t* path) { return path != nullptr; }

bool FlushDirectory(const char16_t* path) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  if (FileOperationRefused(FileOperation::Flush)) return false;
  const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  // Some file systems cannot sync a folder; their names are as durable as
  // they get.
  const bool done = result == 0 || errno == EINVAL || errno == EROFS;
  const int error = errno;
  close(fd);
  errno = error;
  return done;
}

bool GetVolumeFreeSpace(const char16_t* directory, std::uint64_t* bytes) {
  std::string native;
  if (!NativePath(directory, &native)) return false;
  struct statvfs volume;
  if (statvfs(native.c_str(), &volume) != 0) return false;
  *bytes = static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
  return true;
}

bool ListDirectory(const char16_t* directory, std::vector<std::u16string>* names) {
  names->clear();
  std::string native;
  if (!NativePath(directory, &native)) return false;
  DIR* listing = opendir(native.c_str());
  if (!listing) return false;
  bool named = true;
  // readdir returns null both at the end and on error, so errno is cleared before each call and
  // only a nonzero errno afterwards marks an error.
  errno = 0;
  while (const dirent* item = readdir(listing)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    std::u16string wide;
    // A name the charset cannot bring back is listed all the same, as
    // bytes would be, so that a caller sees the folder is not empty.
    if (!WidePath(name.c_str(), &wide)) named = false;
    names->push_back(wide.empty() ? std::u16string(u"?") : wide);
    errno = 0;
  }
  const bool complete = errno == 0;
  closedir(listing);
  // When some name could not be converted, EILSEQ replaces any readdir error in errno; the result
  // is false either way.
  if (!named) errno = EILSEQ;
  return complete && named;
}

}  // namespace platform

#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/file_faults.h"
#include "platform/posix/native_path.h"

namespace platform {

// Windows share modes, emulated with open-file-description locks on bytes
// far beyond any real data: an open holds a shared lock on the "access"
// byte of every access it has and on the "deny" byte of every access it
// does not share. A new open conflicts when someone denies an access it
// wants, or has an access it does not share. Each side places its own
// locks before it looks for the other's, so of two racing opens at least
// one sees the other.
struct FileRecord {
  int Fd = -1;
  int LockFd = -1;  // Fd itself when readable, else a read-only twin; -1 when sharing is not enforced
};

namespace {

constexpr off_t ShareLockBase = static_cast<off_t>(1) << 62;
constexpr off_t AccessReadByte = ShareLockBase + 0;
constexpr off_t AccessWriteByte = ShareLockBase + 1;
constexpr off_t DenyReadByte = ShareLockBase + 2;
constexpr off_t DenyWriteByte = ShareLockBase + 3;

bool PlaceSharedLock(int fd, off_t byte) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when another open file description holds a lock on the byte.
bool HeldByOthers(int fd, off_t byte) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// Places this open's locks and checks the others'; false on a conflict.
bool ClaimShareMode(int fd, std::uint32_t flags) {
  const bool read = flags & FileRead, write = flags & FileWrite;
  const bool denyRead = !(flags & FileShareRead), denyWrite = !(flags & FileShareWrite);
  if (read && !PlaceSharedLock(fd, AccessReadByte)) return false;
  if (write && !PlaceSharedLock(fd, AccessWriteByte)) return false;
  if (denyRead && !PlaceSharedLock(fd, DenyReadByte)) return false;
  if (denyWrite && !PlaceSharedLock(fd, DenyWriteByte)) return false;
  if (read && HeldByOthers(fd, DenyReadByte)) return false;
  if (write && HeldByOthers(fd, DenyWriteByte)) return false;
  if (denyRead && HeldByOthers(fd, AccessReadByte)) return false;
  if (denyWrite && HeldByOthers(fd, AccessWriteByte)) return false;
  return true;
}

int OpenMode(std::uint32_t flags) {
  const bool read = flags & FileRead, write = flags & FileWrite;
  if (read && write) return O_RDWR;
  if (write) return O_WRONLY;
  if (read) return O_RDONLY;
  if (flags & FileCreate) return O_WRONLY;  // truncating needs write access
  return O_RDONLY;
}

// Cuts a newly opened file to length 0. A descriptor opened for reading
// only cannot do that itself: a writable twin of the same file does it
// (which, as on Windows, needs the right to write the file).
bool Truncate(int fd, const char* path) {
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return ftruncate(fd, 0) == 0;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int twin = open(self, O_WRONLY | O_CLOEXEC);
  if (twin < 0 && errno == ENOENT) twin = open(path, O_WRONLY | O_CLOEXEC);  // no /proc
  if (twin < 0) return false;
  const bool done = ftruncate(twin, 0) == 0;
  close(twin);
  return done;
}

// Keeps errno: it is how a failure that closes the record says why.
void CloseRecord(FileRecord* record) {
  const int error = errno;
  if (record->LockFd >= 0 && record->LockFd != record->Fd) close(record->LockFd);
  if (record->Fd >= 0) close(record->Fd);
  delete record;
  errno = error;
}

}  // namespace

bool DriveExists(const char*) { return true; }

FileHandle OpenFile(const char* path, std::uint32_t flags) {
  if (!path || !*path) return nullptr;
  if ((flags & FileCreate) && FileOperationRefused(FileOperation::Create)) return nullptr;
  int mode = OpenMode(flags) | O_CLOEXEC;
  if (flags & FileCreate) mode |= O_CREAT;
  // Truncate only after the sharing check: a refused open must not cut
  // another user's file.
  int fd = open(path, mode, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  const bool statted = fstat(fd, &info) == 0;
  if (!statted || S_ISDIR(info.st_mode)) {
    const int error = statted ? EISDIR : errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  auto* record = new (std::nothrow) FileRecord;
  if (!record) {
    close(fd);
    errno = ENOMEM;  // not whatever the close left
    return nullptr;
  }
  record->Fd = fd;
  const int access = mode & O_ACCMODE;
  // Read locks need a descriptor open for reading; a write-only open gets
  // a read-only twin for its locks (when it may read the file at all).
  record->LockFd = access == O_WRONLY ? open(path, O_RDONLY | O_CLOEXEC) : fd;
  if (record->LockFd >= 0 && !ClaimShareMode(record->LockFd, flags)) {
    errno = EBUSY;  // held by another open that does not share
    CloseRecord(record);
    return nullptr;
  }
  if ((flags & FileCreate) && !Truncate(fd, path)) {
    CloseRecord(record);
    return nullptr;
  }
  return record;
}

FileHandle CreateNewFile(const char* path) {
  if (!path || !*path) return nullptr;
  if (FileOperationRefused(FileOperation::Create)) return nullptr;
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto* record = new (std::nothrow) FileRecord;
  if (!record) {
    close(fd);
    unlink(path);
    errno = ENOMEM;
    return nullptr;
  }
  record->Fd = fd;
  return record;
}

namespace {

// Names given for a moment to an unnamed file that replaces another one;
// the process number and a counter keep concurrent writers apart.
constexpr char ReplacementPrefix[] = "/.kura-";
constexpr char ReplacementSuffix[] = ".new";
constexpr int ReplacementAttempts = 100;

// Linking by descriptor needs a privilege on older kernels (newer ones let
// anyone link a file they opened themselves); /proc does the same for
// anyone where it is mounted. Set once the first way was refused, so that it is
// not asked again for every file.
std::atomic<bool> LinkThroughProc{false};
// Set once neither way could name a file here: later files get a name at
// once instead of being copied after writing.
std::atomic<bool> UnnamedFilesUnusable{false};
std::atomic<unsigned long> ReplacementCounter{0};

std::string DirectoryPart(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  return slash == path ? std::string() : std::string(path, static_cast<std::size_t>(slash - path));
}

std::string ReplacementName(const char* path) {
  return DirectoryPart(path) + ReplacementPrefix + std::to_string(getpid()) + "-" +
         std::to_string(++ReplacementCounter) + ReplacementSuffix;
}

// Removes a name given for a moment; errno keeps telling why it failed.
void DiscardKeepingError(const std::string& temporary) {
  const int error = errno;
  unlink(temporary.c_str());
  errno = error;
}

// Links the unnamed file `fd` as `path`; errno tells why not. ENOENT means
// that no way of linking works here (or the directory has gone).
bool LinkUnnamed(int fd, const char* path) {
  if (!LinkThroughProc.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
  }
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) return false;
  LinkThroughProc.store(true, std::memory_order_relaxed);
  return true;
}

// `path` is taken: the file gets a name of its own beside it first, which
// then moves over `path` in one step.
bool LinkAndReplace(int fd, const char* path) {
  for (int attempt = 0; attempt < ReplacementAttempts; ++attempt) {
    const std::string temporary = ReplacementName(path);
    if (!LinkUnnamed(fd, temporary.c_str())) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (rename(temporary.c_str(), path) == 0) return true;
    DiscardKeepingError(temporary);
    return false;
  }
  return false;
}

bool CopyWhole(int source, int target) {
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t got = pread(source, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = write(target, buffer + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      put += n;
    }
    offset += got;
  }
}

// Neither way of linking works here: the content goes into a new named
// file beside `path`, which then moves over it.
bool CopyAndReplace(int fd, const char* path) {
  for (int attempt = 0; attempt < ReplacementAttempts; ++attempt) {
    const std::string temporary = ReplacementName(path);
    const int named = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (named < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool copied = CopyWhole(fd, named);
    const bool closed = close(named) == 0;
    if (copied && closed && rename(temporary.c_str(), path) == 0) return true;
    DiscardKeepingError(temporary);
    return false;
  }
  return false;
}

}  // namespace

FileHandle CreateUnnamedFile(const char* directory) {
#ifdef O_TMPFILE
  if (!directory || !*directory || UnnamedFilesUnusable.load(std::memory_order_relaxed)) return nullptr;
  if (FileOperationRefused(FileOperation::Create)) return nullptr;
  // Readable too, for the rare copy when it cannot be linked.
  const int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto* record = new (std::nothrow) FileRecord;
  if (!record) {
    close(fd);
    errno = ENOMEM;  // not whatever the close left
    return nullptr;
  }
  record->Fd = fd;
  return record;
#else
  (void)directory;
  return nullptr;
#endif
}

bool NameFile(FileHandle file, const char* path) {
  if (!file || !path || !*path) return false;
  if (FileOperationRefused(FileOperation::Link)) return false;
  if (LinkUnnamed(file->Fd, path)) return true;
  if (errno == EEXIST) return LinkAndReplace(file->Fd, path);
  if (errno != ENOENT || !CopyAndReplace(file->Fd, path)) return false;
  UnnamedFilesUnusable.store(true, std::memory_order_relaxed);
  return true;
}

bool MakeFileExecutable(FileHandle file) { return file && fchmod(file->Fd, 0755) == 0; }

FileHandle DuplicateFile(FileHandle file) {
  if (!file) return nullptr;
  auto* record = new (std::nothrow) FileRecord;
  if (!record) {
    errno = ENOMEM;
    return nullptr;
  }
  record->Fd = fcntl(file->Fd, F_DUPFD_CLOEXEC, 0);
  if (record->Fd < 0) {
    delete record;
    return nullptr;
  }
  // A duplicate shares the open file description, hence its locks.
  record->LockFd = file->LockFd == file->Fd ? record->Fd
                   : file->LockFd >= 0      ? fcntl(file->LockFd, F_DUPFD_CLOEXEC, 0)
                                            : -1;
  return record;
}

void CloseFile(FileHandle file) {
  if (file) CloseRecord(file);
}

std::uint32_t ReadFile(FileHandle file, void* buffer, std::uint32_t count) {
  if (!file) return 0;
  ssize_t n;
  do {
    n = read(file->Fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<std::uint32_t>(n);
}

std::uint32_t WriteFile(FileHandle file, const void* buffer, std::uint32_t count) {
  if (!file) return 0;
  if (FileOperationRefused(FileOperation::Write)) return 0;
  ssize_t n;
  do {
    n = write(file->Fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<std::uint32_t>(n);
}

namespace {

// Largest piece asked of one system call: what the kernel moves at most in
// one go anyway, and a count that fits every ssize_t.
constexpr std::uint64_t CopyPieceLimit = 0x7FFFF000;

std::uint64_t CopyThroughBuffer(FileHandle source, FileHandle target, std::uint64_t count, void* buffer,
                                std::uint32_t bufferSize) {
  std::uint64_t done = 0;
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

}  // namespace

std::uint64_t CopyFileData(FileHandle source, FileHandle target, std::uint64_t count, void* buffer,
                           std::uint32_t bufferSize) {
  if (!source || !target) return 0;
  if (FileOperationRefused(FileOperation::Write)) return 0;
  std::uint64_t done = 0;
#ifdef __linux__
  while (done < count) {
    const std::uint64_t rest = count - done;
    const std::size_t piece = static_cast<std::size_t>(rest < CopyPieceLimit ? rest : CopyPieceLimit);
    const ssize_t n = copy_file_range(source->Fd, nullptr, target->Fd, nullptr, piece, 0);
    if (n < 0 && errno == EINTR) continue;
    // Not possible between these two files (another file system on an old
    // kernel, a file system without support) or nothing more: what is left
    // goes through the buffer, which also tells a real end from a refusal.
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
#endif
  return done + CopyThroughBuffer(source, target, count - done, buffer, bufferSize);
}

bool GetFileSize(FileHandle file, std::uint64_t* size) {
  struct stat info;
  if (!file || fstat(file->Fd, &info) != 0) return false;
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool MoveFilePointer(FileHandle file, std::int64_t offset, int origin, std::uint64_t* position) {
  if (!file) return false;
  int whence;
  switch (origin) {
    case FileBegin: whence = SEEK_SET; break;
    case FileCurrent: whence = SEEK_CUR; break;
    case FileEnd: whence = SEEK_END; break;
    default: return false;
  }
  const off_t result = lseek(file->Fd, static_cast<off_t>(offset), whence);
  if (result < 0) return false;
  *position = static_cast<std::uint64_t>(result);
  return true;
}

bool SetEndOfFile(FileHandle file) {
  if (!file) return false;
  if (FileOperationRefused(FileOperation::Write)) return false;
  const off_t here = lseek(file->Fd, 0, SEEK_CUR);
  return here >= 0 && ftruncate(file->Fd, here) == 0;
}

bool FlushFile(FileHandle file) {
  if (!file) return false;
  if (FileOperationRefused(FileOperation::Flush)) return false;
  int result;
  do {
    result = fsync(file->Fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool DriveExists(const char16_t*) { return true; }

FileHandle OpenFile(const char16_t* path, std::uint32_t flags) {
  std::string native;
  return NativePath(path, &native) ? OpenFile(native.c_str(), flags) : nullptr;
}

FileHandle CreateNewFile(const char16_t* path) {
  std::string native;
  return NativePath(path, &native) ? CreateNewFile(native.c_str()) : nullptr;
}

FileHandle CreateUnnamedFile(const char16_t* directory) {
  std::string native;
  return NativePath(directory, &native) ? CreateUnnamedFile(native.c_str()) : nullptr;
}

bool NameFile(FileHandle file, const char16_t* path) {
  std::string native;
  return NativePath(path, &native) && NameFile(file, native.c_str());
}

bool MoveOpenFileOver(FileHandle file, const char16_t* path, const char16_t* target) {
  std::string from, to;
  if (!file || !NativePath(path, &from) || !NativePath(target, &to)) return false;
  if (FileOperationRefused(FileOperation::Rename)) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::uint32_t GetFullPath(const char* path, std::uint32_t capacity, char* buffer, char** fileName) {
  if (!path || !*path) return 0;
  std::string full;
  if (char* resolved = realpath(path, nullptr)) {
    full = resolved;
    std::free(resolved);
  } else if (path[0] == '/') {
    full = path;
  } else {
    // A path that does not exist yet is made absolute without resolving it.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    full = std::string(cwd) + "/" + path;
  }
  if (full.size() + 1 > capacity) return static_cast<std::uint32_t>(full.size() + 1);
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  if (fileName) {
    const std::size_t slash = full.rfind('/');
    *fileName = buffer + (slash == std::string::npos ? 0 : slash + 1);
  }
  return static_cast<std::uint32_t>(full.size());
}

}  // namespace platform

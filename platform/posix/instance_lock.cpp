/*
 * Keeps one instance per directory by holding a non-blocking exclusive flock on a descriptor
 * opened on the directory itself. The handle owns that descriptor, and releasing it closes the
 * descriptor, which drops the lock. The first parameter is ignored.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/posix/native_path.h"

namespace platform {

struct InstanceLockRecord {
  int Fd = -1;
};

InstanceLockResult AcquireInstanceLock(const char*, const char16_t* directory, InstanceLockHandle* lock) {
  *lock = nullptr;
  std::string native;
  if (!NativePath(directory, &native)) return InstanceLockResult::Failed;
  const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return InstanceLockResult::Failed;
  // A lock of the open file description: a second open, in this process
  // or another, is refused until this one is closed.
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    // Only EWOULDBLOCK means another holder; any other flock failure reports Failed, with errno
    // kept from flock.
    return error == EWOULDBLOCK ? InstanceLockResult::HeldElsewhere : InstanceLockResult::Failed;
  }
  auto* record = new (std::nothrow) InstanceLockRecord;
  if (!record) {
    close(fd);
    errno = ENOMEM;
    return InstanceLockResult::Failed;
  }
  record->Fd = fd;
  *lock = record;
  return InstanceLockResult::Acquired;
}

void ReleaseInstanceLock(InstanceLockHandle lock) {
  if (!lock) return;
  close(lock->Fd);
  delete lock;
}

}  // namespace platform

// One program at a time: a lock that a second process (or a second holder
// in this one) cannot take while the first holds it, and that the system
// releases when its holder dies. It creates no file.
#pragma once

#include <cstdint>

namespace platform {

struct InstanceLockRecord;
using InstanceLockHandle = InstanceLockRecord*;  // null: none

enum class InstanceLockResult : std::uint8_t {
  Acquired,
  HeldElsewhere,  // another holder has it
  Failed,         // the system refused (LastFileError says why)
};

// Windows: the named mutex "Global\<name>" (in "Local\" where the global
// namespace refuses), `name` in UTF-8 without backslashes. POSIX: an
// exclusive flock on the folder `directory` itself (UTF-16), so that the
// lock covers that folder and leaves nothing behind. `*lock` receives the
// handle when Acquired.
InstanceLockResult AcquireInstanceLock(const char* name, const char16_t* directory, InstanceLockHandle* lock);

// Gives the lock up; null does nothing.
void ReleaseInstanceLock(InstanceLockHandle lock);

}  // namespace platform

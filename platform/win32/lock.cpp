/*
 * Implements RecursiveLock over a Win32 critical section built in place in the object's Storage
 * bytes, which the static_assert keeps large enough. Initialize must come before Enter and Leave,
 * and Destroy after the last Leave.
 */
#include "platform/lock.h"

#include <windows.h>

namespace platform {

static_assert(sizeof(CRITICAL_SECTION) <= RecursiveLock::StorageSize);

void RecursiveLock::Initialize() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(Storage)); }
void RecursiveLock::Destroy() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(Storage)); }
void RecursiveLock::Enter() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(Storage)); }
void RecursiveLock::Leave() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(Storage)); }

}  // namespace platform

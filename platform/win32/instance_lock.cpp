#include "platform/instance_lock.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace platform {

// The record is the mutex handle itself.
InstanceLockResult AcquireInstanceLock(const char* name, const char16_t*, InstanceLockHandle* lock) {
  *lock = nullptr;
  const std::wstring base = WideFromUtf8(name);
  if (base.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return InstanceLockResult::Failed;
  }
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    const std::wstring full = space + base;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, full.c_str());
    if (!mutex) {
      if (GetLastError() == ERROR_ACCESS_DENIED) continue;  // the global namespace refused
      return InstanceLockResult::Failed;
    }
    // The object outlives no holder: one that exists has a living one.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return InstanceLockResult::HeldElsewhere;
    }
    *lock = reinterpret_cast<InstanceLockHandle>(mutex);
    return InstanceLockResult::Acquired;
  }
  return InstanceLockResult::Failed;
}

void ReleaseInstanceLock(InstanceLockHandle lock) {
  if (lock) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

}  // namespace platform

/*
 * Thin wrappers over Win32 thread-local storage slots and the thread id. TlsAllocate maps the
 * system's out-of-slots value to the platform's NoTlsSlot, so callers test one constant.
 */
#include "platform/thread_local_slot.h"

#include <windows.h>

namespace platform {

std::uint32_t TlsAllocate() {
  DWORD slot = TlsAlloc();
  return slot == TLS_OUT_OF_INDEXES ? NoTlsSlot : slot;
}

void TlsRelease(std::uint32_t slot) { TlsFree(slot); }
void* TlsGet(std::uint32_t slot) { return TlsGetValue(slot); }
void TlsSet(std::uint32_t slot, void* value) { TlsSetValue(slot, value); }

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace platform

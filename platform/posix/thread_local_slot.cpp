/*
 * Maps slots onto pthread keys; the static assertion proves a key fits the 32-bit slot. Keys are
 * created without a destructor, so a value left in a slot at thread exit is not freed. The thread
 * id is the kernel's, taken from gettid.
 */
#include "platform/thread_local_slot.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

static_assert(sizeof(pthread_key_t) <= sizeof(std::uint32_t));

std::uint32_t TlsAllocate() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return NoTlsSlot;
  return static_cast<std::uint32_t>(key);
}

void TlsRelease(std::uint32_t slot) { pthread_key_delete(static_cast<pthread_key_t>(slot)); }
void* TlsGet(std::uint32_t slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }
void TlsSet(std::uint32_t slot, void* value) { pthread_setspecific(static_cast<pthread_key_t>(slot), value); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace platform

#include "platform/lock.h"

#include <pthread.h>

namespace platform {

static_assert(sizeof(pthread_mutex_t) <= RecursiveLock::StorageSize);

void RecursiveLock::Initialize() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(Storage), &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void RecursiveLock::Destroy() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(Storage)); }
void RecursiveLock::Enter() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(Storage)); }
void RecursiveLock::Leave() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(Storage)); }

}  // namespace platform

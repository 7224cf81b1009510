#include "platform/lock.h"

namespace platform {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free);

// Called when the lock was not free. Marks it as having waiters, so that
// the owner's Leave wakes one, and sleeps until it is handed over free.
void RecursiveLock::WaitForLock() {
  // A short spin first: the heap holds its lock only for a single call.
  constexpr int SpinRounds = 64;
  for (int round = 0; round < SpinRounds; ++round) {
    std::uint32_t expected = Free;
    if (State.load(std::memory_order_relaxed) == Free &&
        State.compare_exchange_weak(expected, Held, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  while (State.exchange(HeldWithWaiters, std::memory_order_acquire) != Free) {
    State.wait(HeldWithWaiters, std::memory_order_relaxed);
  }
}

void RecursiveLock::WakeWaiter() { State.notify_one(); }

}  // namespace platform

// A recursive lock with storage of its own, so that it can live inside
// structures whose layout is fixed (a heap region header, a file object).
#pragma once

#include <cstddef>

#if !defined(_WIN32)
#include <atomic>
#include <cstdint>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KURA_KNOWS_SINGLE_THREADED 1
#endif
#endif

namespace platform {

#if defined(_WIN32)

class RecursiveLock {
public:
#if defined(_WIN64)
  static constexpr std::size_t StorageSize = 40;  // CRITICAL_SECTION
#else
  static constexpr std::size_t StorageSize = 24;  // CRITICAL_SECTION
#endif

  // Lifetime is explicit: a lock inside raw memory is initialised and
  // destroyed by its owner, not by a constructor.
  void Initialize();
  void Destroy();
  void Enter();
  void Leave();

private:
  alignas(void*) unsigned char Storage[StorageSize];
};

#else

// The heap takes its lock twice per allocation and free, nearly always
// uncontended, so taking and leaving it are inline: one atomic exchange each
// way, or, while the process has a single thread, plain stores (as the C
// library does for its own locks). Only a thread that finds the lock held
// waits, out of line.
class RecursiveLock {
public:
  // The size of a Windows critical section of the same pointer width, so
  // that the structures holding a lock have one layout on every platform.
  static constexpr std::size_t StorageSize = sizeof(void*) == 4 ? 24 : 40;

  // Lifetime is explicit: a lock inside raw memory is initialised and
  // destroyed by its owner, not by a constructor.
  void Initialize() {
    State.store(Free, std::memory_order_relaxed);
    Owner.store(0, std::memory_order_relaxed);
    Depth = 0;
  }
  void Destroy() {}

  void Enter() {
    const std::uintptr_t self = CurrentThreadTag();
    if (Owner.load(std::memory_order_relaxed) == self) {
      ++Depth;
      return;
    }
    std::uint32_t expected = Free;
    if (SingleThreaded()) {
      State.store(Held, std::memory_order_relaxed);  // no other thread could hold it
    } else if (!State.compare_exchange_strong(expected, Held, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
      WaitForLock();
    }
    Owner.store(self, std::memory_order_relaxed);
    Depth = 1;
  }

  void Leave() {
    if (--Depth != 0) return;
    Owner.store(0, std::memory_order_relaxed);
    if (SingleThreaded()) {
      State.store(Free, std::memory_order_relaxed);  // nobody could be waiting
      return;
    }
    if (State.exchange(Free, std::memory_order_release) == HeldWithWaiters) WakeWaiter();
  }

private:
  static constexpr std::uint32_t Free = 0;
  static constexpr std::uint32_t Held = 1;
  static constexpr std::uint32_t HeldWithWaiters = 2;

  // A value that differs between live threads and is never 0: the address
  // of a thread-local byte.
  // True only while no other thread exists: a thread being created sees the
  // lock's state as it was left, and creating one clears this first.
  static bool SingleThreaded() {
#if defined(KURA_KNOWS_SINGLE_THREADED)
    return __libc_single_threaded != 0;
#else
    return false;
#endif
  }

  static std::uintptr_t CurrentThreadTag() {
    static thread_local char tag;
    return reinterpret_cast<std::uintptr_t>(&tag);
  }

  void WaitForLock();
  void WakeWaiter();

  std::atomic<std::uint32_t> State;
  std::uint32_t Depth;  // only the owner reads or writes it
  // The owning thread's tag, 0 when free. A thread reads its own tag here
  // only while it owns the lock, so a relaxed load is enough.
  std::atomic<std::uintptr_t> Owner;
  [[maybe_unused]] unsigned char Padding[StorageSize - sizeof(std::atomic<std::uint32_t>) - sizeof(std::uint32_t) -
                                         sizeof(std::atomic<std::uintptr_t>)];
};

static_assert(sizeof(RecursiveLock) == RecursiveLock::StorageSize);

#endif

// Holds a lock for one scope.
class LockGuard {
public:
  explicit LockGuard(RecursiveLock& lock) : Lock(lock) { Lock.Enter(); }
  ~LockGuard() { Lock.Leave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

private:
  RecursiveLock& Lock;
};

}  // namespace platform

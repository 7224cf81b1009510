// A recursive lock with storage of its own, so that it can live inside
// structures whose layout is fixed (a heap region header, a file object).
#pragma once

#include <cstddef>

namespace platform {

class RecursiveLock {
public:
#if defined(_WIN32) && !defined(_WIN64)
  static constexpr std::size_t StorageSize = 24;  // CRITICAL_SECTION
#else
  static constexpr std::size_t StorageSize = 40;  // CRITICAL_SECTION (x64), pthread_mutex_t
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

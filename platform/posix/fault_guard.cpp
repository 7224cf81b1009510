#include "platform/fault_guard.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace platform {
namespace {
thread_local sigjmp_buf* ActiveGuard = nullptr;

constexpr int GuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

void OnFault(int signal) {
  if (sigjmp_buf* guard = ActiveGuard) {
    ActiveGuard = nullptr;
    siglongjmp(*guard, signal);
  }
  // Not ours: fall back to the default action and let the fault recur.
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
}
}  // namespace

bool GuardedCall(void (*fn)(void* context), void* context) {
  struct sigaction previous[std::size(GuardedSignals)];
  struct sigaction action{};
  action.sa_handler = OnFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  for (std::size_t i = 0; i < std::size(GuardedSignals); ++i) sigaction(GuardedSignals[i], &action, &previous[i]);

  sigjmp_buf guard;
  sigjmp_buf* outer = ActiveGuard;
  bool completed = false;
  if (sigsetjmp(guard, 1) == 0) {
    ActiveGuard = &guard;
    fn(context);
    completed = true;
  }
  ActiveGuard = outer;

  for (std::size_t i = 0; i < std::size(GuardedSignals); ++i) sigaction(GuardedSignals[i], &previous[i], nullptr);
  return completed;
}

namespace {
struct GuardedCopy {
  void* Destination;
  const void* Source;
  std::size_t Size;
};

void CopyBytes(void* context) {
  const auto* copy = static_cast<const GuardedCopy*>(context);
  const auto* from = static_cast<const volatile unsigned char*>(copy->Source);
  auto* to = static_cast<unsigned char*>(copy->Destination);
  for (std::size_t i = 0; i < copy->Size; ++i) to[i] = from[i];
}
}  // namespace

bool ReadMemoryGuarded(void* destination, const void* source, std::size_t size) {
  if (size == 0) return true;
  // Reading our own memory through the kernel reports a bad address as an
  // error instead of a fault, which also keeps sanitizers out of the way.
  struct iovec local{destination, size};
  struct iovec remote{const_cast<void*>(source), size};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size)) return true;
  // Where the call is missing (user-mode emulators) or forbidden (seccomp
  // sandboxes), copy under the fault guard instead.
  if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
    GuardedCopy copy{destination, source, size};
    return GuardedCall(CopyBytes, &copy);
  }
  return false;
}

void DebugBreakIfAttached() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  if (traced) raise(SIGTRAP);
}

}  // namespace platform

/*
 * Ignores SIGXFSZ and sends SIGINT to a handler that sets the registered atomic flag. The flag
 * pointer is stored before the handler is installed, and the handler reads it again on every
 * signal.
 */
#include "platform/process_signals.h"

#include <signal.h>

namespace platform {
namespace {

// Lock-free, hence safe to store from a signal handler.
std::atomic<std::atomic<bool>*> InterruptFlag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
  if (std::atomic<bool>* flag = InterruptFlag.load()) flag->store(true);
}

}  // namespace

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

void CatchInterrupt(std::atomic<bool>* flag) {
  InterruptFlag.store(flag);
  struct sigaction action{};
  // sa_flags stays zero, so SA_RESTART is not set: a blocking call interrupted by Ctrl-C fails
  // with EINTR.
  action.sa_handler = flag ? OnInterrupt : SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace platform

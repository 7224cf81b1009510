/*
 * Keeps the countdown in atomics. Arm resets the counts and sets the target, and each
 * RefuseRequest while armed numbers one request and decides whether it fails.
 */
#include "core/heap_countdown.h"

#include "core/heap_failures.h"

namespace heap_countdown {

std::atomic<bool> Armed{false};

namespace {
std::atomic<std::uint64_t> Target{0};
std::atomic<bool> EveryLater{false};
std::atomic<std::uint64_t> Seen{0};
std::atomic<std::uint64_t> Refused{0};
std::atomic<void (*)()> Observer{nullptr};
}  // namespace

// Armed is cleared before the reset and set only after it, so the old countdown stops counting
// while the target and counts change.
void Arm(std::uint64_t nth, CountdownMode mode) {
  Armed.store(false);
  Target.store(nth);
  EveryLater.store(mode == CountdownMode::FromThenOn);
  Seen.store(0);
  Refused.store(0);
  Armed.store(true);
}

void Disarm() { Armed.store(false); }

std::uint64_t RequestsSeen() { return Seen.load(); }

std::uint64_t RequestsRefused() { return Refused.load(); }

void ObserveRefusals(void (*observer)()) { Observer.store(observer); }

bool RefuseRequest() {
  if (!Armed.load()) return false;
  // Requests are numbered from 1. With nth 3, request 3 fails; in Once mode requests 4 and later
  // pass, while in FromThenOn they fail too. A target of 0 in Once mode never refuses.
  const std::uint64_t number = Seen.fetch_add(1) + 1;
  const std::uint64_t target = Target.load();
  if (number < target || (number > target && !EveryLater.load())) return false;
  Refused.fetch_add(1);
  NoteHeapFailure();
  if (void (*observer)() = Observer.load()) observer();
  return true;
}

}  // namespace heap_countdown

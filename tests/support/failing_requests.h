// A small form of the allocation-failure countdown for unit tests: the
// operation runs once per heap request it makes, the first failing in the
// first run, the second in the second, and so on until a run meets no
// failure.
#pragma once

#include <cstdint>

#include "core/heap_countdown.h"

namespace kura::test {

// Each run: `prepare()` makes the run's state with nothing failing, then
// `operation(state)` runs with the nth request failing, then
// `check(state, result, failed)`. Returns the number of runs with a
// failure.
template <class Prepare, class Operation, class Check>
std::uint64_t ForEachFailingRequest(Prepare prepare, Operation operation, Check check) {
  for (std::uint64_t n = 1;; ++n) {
    auto state = prepare();
    heap_countdown::Arm(n, CountdownMode::Once);
    auto result = operation(state);
    heap_countdown::Disarm();
    const bool failed = heap_countdown::RequestsRefused() > 0;
    check(state, result, failed);
    if (!failed) return n - 1;
  }
}

// The same for an operation without state: `check(result, failed)`.
template <class Operation, class Check>
std::uint64_t ForEachFailingRequest(Operation operation, Check check) {
  return ForEachFailingRequest([] { return 0; }, [&](int) { return operation(); },
                               [&](int, const auto& result, bool failed) { check(result, failed); });
}

}  // namespace kura::test

// The allocation-failure countdown: an operation is run again and again,
// the Nth allocation request (or region commit) failing in run N, for
// N = 1, 2, 3, ... until a run meets no injected failure. After every run
// the runtime heap must hold what it held before, and the scenario checks
// that the operation either reported an error or completed as without the
// failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/heap_countdown.h"
#include "core/heap_internal.h"

namespace kura::test {

// What fails.
enum class FaultSite : std::uint8_t {
  HeapRequest,   // an allocation (or a growing reallocation) of the runtime heap, or a nothrow new
  RegionCommit,  // memory for a heap region from the system
};

struct CountdownPlan {
  FaultSite Site = FaultSite::HeapRequest;
  CountdownMode Mode = CountdownMode::Once;
  // Runs N = 1, 1 + Stride, 1 + 2 * Stride, ...; the full sweep visits
  // every N.
  std::uint64_t Stride = 1;
};

// How the runs of one countdown went.
struct CountdownTally {
  std::uint64_t Runs = 0;       // runs with a failure injected
  std::uint64_t Reported = 0;   // of those, runs that reported an error
  std::uint64_t Completed = 0;  // of those, runs that completed all the same
  std::uint64_t LastN = 0;      // the run that met no failure
};

// One run of a countdown. The scenario does its own set-up and checks and
// wraps the operation itself in Armed(), so that only the operation's
// requests are counted.
class CountdownRun {
public:
  CountdownRun(const CountdownPlan& plan, std::uint64_t n) : Plan(plan), N(n) {}

  // Runs `operation` with this run's failure armed (none in the reference
  // run, N = 0).
  template <class Operation>
  auto Armed(Operation operation) {
    Arm();
    struct Disarmer {
      CountdownRun* Run;
      ~Disarmer() { Run->Disarm(); }
    } disarmer{this};
    return operation();
  }

  // Whether a failure was injected into this run.
  bool Injected() const { return Refused > 0; }
  std::uint64_t GetN() const { return N; }
  // "N=12 (once, heap request)", for failure messages.
  std::string Describe() const;

  // Records what the operation said. `reported` tells whether it reported
  // an error. An error is wrong without an injected failure; a success
  // after one is counted (the scenario has checked its result).
  void Outcome(bool reported);
  bool WasReported() const { return Reported; }

private:
  void Arm();
  void Disarm();

  CountdownPlan Plan;
  std::uint64_t N;
  std::uint64_t Refused = 0;
  bool Reported = false;
};

// Runs `scenario` once without a failure (the reference run: it must
// succeed), then for N = 1, 1 + stride, ... with the Nth failure armed
// until a run meets none. After each run the global heap's live blocks
// must be what they were before it. Stops at the first failed expectation.
CountdownTally RunCountdown(const CountdownPlan& plan, const std::function<void(CountdownRun&)>& scenario);

// The plans of a scenario: in the default test run, failures one at a time
// at every `stride`-th request; with KURA_COUNTDOWN=full, both modes at both
// sites at every request.
std::vector<CountdownPlan> PlansFor(std::uint64_t stride);

// Whether KURA_COUNTDOWN=full asks for the full sweep.
bool FullSweep();

// Text that a test prints to summarise a countdown.
std::string Summary(const CountdownPlan& plan, const CountdownTally& tally);

}  // namespace kura::test

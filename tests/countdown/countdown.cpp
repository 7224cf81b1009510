/*
 * Runs an operation under injected allocation failures and checks that the heap is left as it was.
 * RunCountdown first runs the scenario unarmed, then once for each N, with the Nth heap request or
 * region commit refused. Inside each run, Armed arms the fault through heap_countdown or platform
 * and disarms it, collecting the refusal count into Refused. A run with no refusal ends the
 * countdown. NoRetries and Tracer hold process-wide hooks for the whole countdown and release them
 * on return.
 */
#include "countdown/countdown.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/heap.h"
#include "platform/memory.h"

// Present in sanitized builds.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace kura::test {

namespace {

// The hook answers without waiting, so a refused request fails at once instead of being retried.
constexpr int GiveUp = 1;  // an out-of-memory hook's answer: do not try again

const char* ModeName(CountdownMode mode) { return mode == CountdownMode::Once ? "once" : "from then on"; }
const char* SiteName(FaultSite site) { return site == FaultSite::HeapRequest ? "heap request" : "region commit"; }

// No run may wait for an answer to the out-of-memory question.
class NoRetries {
public:
  // The hook is installed for the lifetime of this object and cleared in its destructor, so the
  // scopes of the countdown bound it.
  NoRetries() { oslHeapHookNoMemory([](int) { return GiveUp; }); }
  ~NoRetries() { oslHeapHookNoMemory(nullptr); }
  NoRetries(const NoRetries&) = delete;
  NoRetries& operator=(const NoRetries&) = delete;
};

// KURA_COUNTDOWN_TRACE=1: where each injected failure struck, on the
// standard error the test started with (a command run in-process has its
// own meanwhile), and how each run ended.
bool Tracing() { return std::getenv("KURA_COUNTDOWN_TRACE") != nullptr; }

// Duplicated once at static initialisation, before any in-process command can redirect descriptor
// 2.
const int TraceDescriptor = dup(2);

// Flushes stderr, points descriptor 2 at the saved one while the stack is printed, then restores
// and closes the copy. Without the weak sanitizer symbol it does nothing.
void PrintWhereItStruck() {
  if (!__sanitizer_print_stack_trace) return;
  std::fflush(stderr);
  const int current = dup(2);
  dup2(TraceDescriptor, 2);
  __sanitizer_print_stack_trace();
  dup2(current, 2);
  close(current);
}

class Tracer {
public:
  Tracer() {
    // The observer is set only when tracing, but the destructor always clears it.
    if (Tracing()) heap_countdown::ObserveRefusals(PrintWhereItStruck);
  }
  ~Tracer() { heap_countdown::ObserveRefusals(nullptr); }
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;
};

std::string UsageText(const heap_internal::HeapUsage& usage) {
  return std::to_string(usage.Blocks) + " blocks, " + std::to_string(usage.Bytes) + " bytes";
}

}  // namespace

void CountdownRun::Arm() {
  // N = 0 is the reference run: nothing is armed, and Refused stays 0.
  if (N == 0) return;
  const bool everyLater = Plan.Mode == CountdownMode::FromThenOn;
  if (Plan.Site == FaultSite::HeapRequest) {
    heap_countdown::Arm(N, Plan.Mode);
  } else {
    // everyLater picks between failing only the Nth commit and failing every commit from the Nth
    // on.
    platform::FailRegionCommitAt(static_cast<int>(N), everyLater);
  }
}

void CountdownRun::Disarm() {
  if (N == 0) return;
  if (Plan.Site == FaultSite::HeapRequest) {
    heap_countdown::Disarm();
    // The refusal count is read after the fault is disarmed; it is what Injected() later tests.
    Refused += heap_countdown::RequestsRefused();
  } else {
    // The region-commit refusal count is read before FailRegionCommits(0) is called.
    Refused += static_cast<std::uint64_t>(platform::RegionCommitsRefused());
    platform::FailRegionCommits(0);
  }
}

std::string CountdownRun::Describe() const {
  return "N=" + std::to_string(N) + " (" + ModeName(Plan.Mode) + ", " + SiteName(Plan.Site) + ")";
}

void CountdownRun::Outcome(bool reported) {
  Reported = reported;
  if (reported) {
    // An error with no refusal means the operation failed on its own, which is wrong.
    EXPECT_TRUE(Injected()) << Describe() << ": an error was reported, but nothing failed";
  }
}

CountdownTally RunCountdown(const CountdownPlan& plan, const std::function<void(CountdownRun&)>& scenario) {
  CountdownTally tally;
  NoRetries noRetries;
  Tracer tracer;
  {
    // Runs in its own scope with N = 0. HasFailure covers the whole current test, so a failure
    // from an earlier plan also stops here.
    CountdownRun reference(plan, 0);
    scenario(reference);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "the reference run failed";
      return tally;
    }
  }
  // With a stride of 3 the runs are N = 1, 4, 7, ... with no upper bound; only a run without a
  // refusal ends the loop.
  for (std::uint64_t n = 1;; n += plan.Stride) {
    // The part count is recorded so that the trace line can mark this run FAILED.
    const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    // The measurements bracket the whole scenario, including its set-up and checks, so these too
    // must release all they take.
    const heap_internal::HeapUsage before = heap_internal::MeasureHeapUsage(nullptr);
    CountdownRun run(plan, n);
    scenario(run);
    const heap_internal::HeapUsage after = heap_internal::MeasureHeapUsage(nullptr);
    EXPECT_EQ(before, after) << run.Describe() << ": the heap held " << UsageText(before) << " before and "
                             << UsageText(after) << " after";
    if (!run.Injected()) {
      // A run that met no refusal must not report an error; its N becomes LastN.
      EXPECT_FALSE(run.WasReported()) << run.Describe();
      tally.LastN = n;
      break;
    }
    ++tally.Runs;
    // Selects the counter, then increments it: Reported if an error was reported, Completed
    // otherwise.
    ++(run.WasReported() ? tally.Reported : tally.Completed);
    if (Tracing()) {
      const bool failed =
          ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failuresBefore;
      std::fprintf(stderr, "countdown: %s %s%s\n", run.Describe().c_str(), run.WasReported() ? "reported" : "completed",
                   failed ? " FAILED" : "");
    }
    // Tracing goes on past failures, so that one run shows them all.
    if (::testing::Test::HasFailure() && !Tracing()) break;
  }
  return tally;
}

bool FullSweep() {
  const char* value = std::getenv("KURA_COUNTDOWN");
  // Only the exact value "full" turns the sweep on.
  return value && std::strcmp(value, "full") == 0;
}

std::vector<CountdownPlan> PlansFor(std::uint64_t stride) {
  if (!FullSweep()) {
    // The default has two plans: heap requests refused once at every stride-th N, and region
    // commits refused once at every N.
    return {{FaultSite::HeapRequest, CountdownMode::Once, stride},
            {FaultSite::RegionCommit, CountdownMode::Once, 1}};
  }
  // The full sweep has four plans, both sites in both modes with stride 1; the stride argument is
  // not used.
  std::vector<CountdownPlan> plans;
  for (FaultSite site : {FaultSite::HeapRequest, FaultSite::RegionCommit}) {
    for (CountdownMode mode : {CountdownMode::Once, CountdownMode::FromThenOn}) plans.push_back({site, mode, 1});
  }
  return plans;
}

std::string Summary(const CountdownPlan& plan, const CountdownTally& tally) {
  // Gives a line such as "heap request, once, stride 1: R runs with a failure (r reported it, c
  // completed), none from N=L".
  return std::string(SiteName(plan.Site)) + ", " + ModeName(plan.Mode) + ", stride " + std::to_string(plan.Stride) +
         ": " + std::to_string(tally.Runs) + " runs with a failure (" + std::to_string(tally.Reported) +
         " reported it, " + std::to_string(tally.Completed) + " completed), none from N=" +
         std::to_string(tally.LastN);
}

}  // namespace kura::test

// The test hooks of platform/memory.h, shared by every system's commits.
#include <atomic>

#include "platform/memory.h"

namespace platform {
namespace {
// Commits still let through before the failures start.
std::atomic<int> PassesLeft{0};
// Commits to refuse after those: a count, or every one when negative.
std::atomic<int> FailuresLeft{0};
std::atomic<int> Refused{0};

bool Refuse() {
  Refused.fetch_add(1);
  return true;
}
}  // namespace

bool RegionCommitRefused() {
  int left = FailuresLeft.load();
  if (left == 0) return false;
  for (int pass = PassesLeft.load(); pass > 0;) {
    if (PassesLeft.compare_exchange_weak(pass, pass - 1)) return false;
  }
  while (left != 0) {
    if (left < 0) return Refuse();
    if (FailuresLeft.compare_exchange_weak(left, left - 1)) return Refuse();
  }
  return false;
}

void FailRegionCommits(int count) {
  FailuresLeft.store(0);
  PassesLeft.store(0);
  Refused.store(0);
  FailuresLeft.store(count);
}

void FailRegionCommitAt(int nth, bool andEveryLater) {
  FailuresLeft.store(0);
  PassesLeft.store(nth > 1 ? nth - 1 : 0);
  Refused.store(0);
  FailuresLeft.store(andEveryLater ? -1 : 1);
}

int RegionCommitsRefused() { return Refused.load(); }

}  // namespace platform

// The heap's countdown hook: which requests it refuses, what counts as a
// request, and that the heap can tell what it holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/heap.h"
#include "core/heap_countdown.h"
#include "core/heap_failures.h"
#include "core/heap_internal.h"
#include "platform/memory.h"

namespace {

struct HeapDeleter {
  void operator()(OSLHeapRegion* heap) const { oslHeapDestroy(heap); }
};
using HeapHandle = std::unique_ptr<OSLHeapRegion, HeapDeleter>;

// Which of `count` allocations from `heap` were served, in order.
std::vector<bool> Served(OSLHeap heap, int count) {
  std::vector<bool> served;
  for (int i = 0; i < count; ++i) {
    void* p = oslHeapAllocate(heap, 40, 0);
    served.push_back(p != nullptr);
    if (p) {
      EXPECT_EQ(oslHeapFree(heap, p, 0), 0);
    }
  }
  return served;
}

TEST(HeapCountdown, RefusesTheNthRequestOnceOrFromThenOn) {
  HeapHandle heap(oslHeapCreate(0, 0, 0, nullptr));
  ASSERT_NE(heap, nullptr);
  const struct {
    std::uint64_t Nth;
    CountdownMode Mode;
    std::vector<bool> Served;
    std::uint64_t Refused;
  } cases[] = {
      {1, CountdownMode::Once, {false, true, true, true, true}, 1},
      {3, CountdownMode::Once, {true, true, false, true, true}, 1},
      {3, CountdownMode::FromThenOn, {true, true, false, false, false}, 3},
      {9, CountdownMode::FromThenOn, {true, true, true, true, true}, 0},
  };
  for (const auto& c : cases) {
    const std::uint64_t failuresBefore = HeapFailureCount();
    heap_countdown::Arm(c.Nth, c.Mode);
    const std::vector<bool> served = Served(heap.get(), 5);
    heap_countdown::Disarm();
    EXPECT_EQ(served, c.Served) << "N=" << c.Nth;
    EXPECT_EQ(heap_countdown::RequestsSeen(), 5u) << "N=" << c.Nth;
    EXPECT_EQ(heap_countdown::RequestsRefused(), c.Refused) << "N=" << c.Nth;
    EXPECT_EQ(HeapFailureCount() - failuresBefore, c.Refused) << "N=" << c.Nth;
  }
  // Disarmed, nothing is refused or counted.
  EXPECT_EQ(Served(heap.get(), 3), std::vector<bool>(3, true));
  EXPECT_EQ(heap_countdown::RequestsSeen(), 5u);
}

// Only a reallocation that grows can fail; one that shrinks is no request,
// and a refused growth leaves the block as it was.
TEST(HeapCountdown, CountsGrowingReallocationsOnly) {
  HeapHandle heap(oslHeapCreate(0, 0, 0, nullptr));
  auto* block = static_cast<unsigned char*>(oslHeapAllocate(heap.get(), 256, 0));
  ASSERT_NE(block, nullptr);
  block[0] = 7;
  heap_countdown::Arm(1, CountdownMode::FromThenOn);
  void* smaller = oslHeapReallocate(heap.get(), block, 64, 0);
  void* larger = oslHeapReallocate(heap.get(), smaller, 4096, 0);
  heap_countdown::Disarm();
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(larger, nullptr);
  EXPECT_EQ(heap_countdown::RequestsSeen(), 1u);
  EXPECT_EQ(static_cast<unsigned char*>(smaller)[0], 7);
  EXPECT_EQ(oslHeapFree(heap.get(), smaller, 0), 0);
}

TEST(HeapCountdown, UsageCountsLiveBlocksAndTheirPayloads) {
  HeapHandle heap(oslHeapCreate(0, 0, 0, nullptr));
  const heap_internal::HeapUsage empty = heap_internal::MeasureHeapUsage(heap.get());
  void* a = oslHeapAllocate(heap.get(), 100, 0);
  void* b = oslHeapAllocate(heap.get(), 1, 0);
  const heap_internal::HeapUsage two = heap_internal::MeasureHeapUsage(heap.get());
  EXPECT_EQ(two.Blocks, empty.Blocks + 2);
  EXPECT_GE(two.Bytes, empty.Bytes + 101);
  EXPECT_EQ(oslHeapFree(heap.get(), a, 0), 0);
  EXPECT_EQ(oslHeapFree(heap.get(), b, 0), 0);
  EXPECT_EQ(heap_internal::MeasureHeapUsage(heap.get()), empty);
}

// The region hook's countdown: the Nth commit, once or from then on, and
// how many it refused.
TEST(HeapCountdown, RegionCommitsFailAtTheNth) {
  const struct {
    int Nth;
    bool EveryLater;
    std::vector<bool> Served;
  } cases[] = {
      {1, false, {false, true, true, true}},
      {2, false, {true, false, true, true}},
      {2, true, {true, false, false, false}},
  };
  for (const auto& c : cases) {
    platform::FailRegionCommitAt(c.Nth, c.EveryLater);
    std::vector<bool> served;
    for (int i = 0; i < 4; ++i) {
      void* region = platform::CommitRegion(4096);
      served.push_back(region != nullptr);
      platform::ReleaseRegion(region, 4096);
    }
    const int refused = platform::RegionCommitsRefused();
    platform::FailRegionCommits(0);
    EXPECT_EQ(served, c.Served) << "N=" << c.Nth;
    EXPECT_EQ(refused, static_cast<int>(std::count(c.Served.begin(), c.Served.end(), false))) << "N=" << c.Nth;
  }
}

}  // namespace

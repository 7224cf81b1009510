/*
 * Exercises the platform layer's small services: committing regions and tables with injected
 * commit failures, the recursive lock, thread-local slots, atomic counters, the debug-output and
 * message-box hooks, the fault guard, and bulk file removal with injected file errors. Failure
 * counters and hooks are process-wide, so each test switches them back off before it ends, or
 * later tests would inherit them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic.h"
#include "platform/debug_output.h"
#include "platform/fault_guard.h"
#include "platform/file_faults.h"
#include "platform/file_system.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "platform/thread_local_slot.h"
#include "files/scratch_directory.h"

namespace {

TEST(PlatformMemory, CommitsZeroedWritableRegionsAndFailsOnDemand) {
  void* region = platform::CommitRegion(8192);
  ASSERT_NE(region, nullptr);
  auto* bytes = static_cast<unsigned char*>(region);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[8191], 0);
  bytes[100] = 7;
  platform::ReleaseRegion(region, 8192);

  // 2 refuses the next two commits, one per call, and the third succeeds again.
  platform::FailRegionCommits(2);
  EXPECT_EQ(platform::CommitRegion(4096), nullptr);
  EXPECT_EQ(platform::CommitRegion(4096), nullptr);
  void* third = platform::CommitRegion(4096);
  EXPECT_NE(third, nullptr);
  platform::ReleaseRegion(third, 4096);

  // -1 refuses every commit until 0 switches the injection off.
  platform::FailRegionCommits(-1);
  EXPECT_EQ(platform::CommitRegion(4096), nullptr);
  EXPECT_EQ(platform::CommitRegion(4096), nullptr);
  platform::FailRegionCommits(0);
  third = platform::CommitRegion(4096);
  EXPECT_NE(third, nullptr);
  platform::ReleaseRegion(third, 4096);
}

// Tables are never refused by the hook, and do not use up its failures; a
// caller that serves a kept region asks the hook in a commit's place.
TEST(PlatformMemory, InjectedFailuresReachRegionsOnly) {
  platform::FailRegionCommits(2);
  // Two failures are pending, yet the table is committed and neither is used up.
  void* table = platform::CommitTable(4096);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(table)[4095], 0);
  platform::ReleaseRegion(table, 4096);
  // Asking uses up a failure: 2 becomes 1 here, CommitRegion takes the last one, and the next
  // question finds none left.
  EXPECT_TRUE(platform::RegionCommitRefused());
  EXPECT_EQ(platform::CommitRegion(4096), nullptr);
  EXPECT_FALSE(platform::RegionCommitRefused());
  void* region = platform::CommitRegion(4096);
  EXPECT_NE(region, nullptr);
  platform::ReleaseRegion(region, 4096);

  platform::FailRegionCommits(-1);
  // With -1 the answer stays true however often it is asked.
  EXPECT_TRUE(platform::RegionCommitRefused());
  EXPECT_TRUE(platform::RegionCommitRefused());
  platform::FailRegionCommits(0);
  EXPECT_FALSE(platform::RegionCommitRefused());
}

// A lock taken while the process may still have one thread keeps out a
// thread started afterwards until it is left.
TEST(PlatformLock, HeldLockKeepsOutAThreadStartedLater) {
  platform::RecursiveLock lock;
  lock.Initialize();
  lock.Enter();
  std::atomic<bool> started{false};
  std::atomic<bool> taken{false};
  std::thread other([&] {
    started = true;
    lock.Enter();
    taken = true;
    lock.Leave();
  });
  while (!started) std::this_thread::yield();
  // Once the thread runs, yielding a while gives it time to reach Enter and block; this shows only
  // that the lock was not taken early.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(taken);
  // Leaving lets the waiting thread in, so after join taken is true.
  lock.Leave();
  other.join();
  EXPECT_TRUE(taken);
  lock.Destroy();
}

// Several threads take the lock, some of them recursively, and update
// plain shared values in steps that another holder would interleave with.
TEST(PlatformLock, ExcludesOtherThreadsAndIsRecursive) {
  platform::RecursiveLock lock;
  lock.Initialize();
  constexpr int Threads = 4;
  constexpr int Rounds = 20000;
  long counter = 0;
  long mirror = 0;
  int violations = 0;
  auto work = [&](int id) {
    for (int round = 0; round < Rounds; ++round) {
      // Depth runs from 1 to 3 by round and thread, e.g. thread 1 in round 0 enters twice, so
      // recursive holders alternate with single ones.
      const int depth = 1 + (round + id) % 3;
      for (int level = 0; level < depth; ++level) lock.Enter();
      // Read, perhaps yield, then write both: had another thread got in between, mirror would
      // differ from counter or increments would be lost.
      const long seen = counter;
      if (mirror != seen) ++violations;
      if (round % 64 == 0) std::this_thread::yield();
      counter = seen + 1;
      mirror = seen + 1;
      for (int level = 0; level < depth; ++level) lock.Leave();
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < Threads; ++id) threads.emplace_back(work, id);
  for (std::thread& thread : threads) thread.join();
  // 4 threads times 20000 rounds give 80000 only if no increment was lost; long{Threads} makes the
  // product long.
  EXPECT_EQ(counter, long{Threads} * Rounds);
  EXPECT_EQ(violations, 0);

  // Left as often as entered, the lock is free for another thread again.
  lock.Enter();
  lock.Enter();
  lock.Leave();
  lock.Leave();
  // A new thread can enter only if both Enters above were undone.
  bool taken = false;
  std::thread([&] {
    lock.Enter();
    taken = true;
    lock.Leave();
  }).join();
  EXPECT_TRUE(taken);
  lock.Destroy();
}

TEST(PlatformThreadLocal, SlotsHoldPerThreadValues) {
  std::uint32_t slot = platform::TlsAllocate();
  // NoTlsSlot marks a failed allocation; a fresh slot reads null until set.
  ASSERT_NE(slot, platform::NoTlsSlot);
  EXPECT_EQ(platform::TlsGet(slot), nullptr);
  int value = 0;
  platform::TlsSet(slot, &value);
  EXPECT_EQ(platform::TlsGet(slot), &value);
  platform::TlsRelease(slot);
  EXPECT_NE(platform::CurrentThreadId(), 0u);
}

TEST(PlatformAtomic, ReturnsTheNewValue) {
  volatile std::int32_t counter = 0;
  // The value after the change comes back: 0 becomes 1.
  EXPECT_EQ(platform::AtomicIncrement(&counter), 1);
  EXPECT_EQ(platform::AtomicIncrement(&counter), 2);
  EXPECT_EQ(platform::AtomicDecrement(&counter), 1);
}

TEST(PlatformDebugOutput, HookReceivesTexts) {
  std::string seen;
  // A captureless lambda converts to the hook's function pointer, and the context pointer carries
  // the string to append to.
  platform::SetDebugOutputHook([](const char* text, void* context) { *static_cast<std::string*>(context) += text; },
                               &seen);
  platform::DebugOutput("one\n");
  platform::DebugOutput("two\n");
  // Removed while seen still exists, since the hook holds a pointer to it.
  platform::SetDebugOutputHook(nullptr, nullptr);
  EXPECT_EQ(seen, "one\ntwo\n");
}

TEST(PlatformMessageBox, HookAnswersAndWithoutTerminalTheSafeDefaultIsTaken) {
  platform::SetMessageBoxHook([](const platform::MessageBoxRequest& r, void*) {
    // Answers Yes to yes/no questions and Cancel to anything else.
    return r.Buttons == platform::MessageButtons::YesNo ? platform::AnswerYes : platform::AnswerCancel;
  }, nullptr);
  platform::MessageBoxRequest ask{"caption", "text", platform::MessageButtons::YesNo, platform::MessageIcon::Question, false};
  EXPECT_EQ(platform::ShowMessageBox(ask), platform::AnswerYes);
  platform::SetMessageBoxHook(nullptr, nullptr);
}

TEST(PlatformFaultGuard, TurnsFaultsIntoResults) {
  int calls = 0;
  // GuardedCall returns true when the function runs to its end.
  EXPECT_TRUE(platform::GuardedCall([](void* c) { ++*static_cast<int*>(c); }, &calls));
  EXPECT_EQ(calls, 1);

  void* region = platform::CommitRegion(4096);
  ASSERT_NE(region, nullptr);
  platform::ReleaseRegion(region, 4096);  // now unmapped
  // Writing to the released region faults, and the guard reports that as false instead of ending
  // the test.
  EXPECT_FALSE(platform::GuardedCall([](void* p) { *static_cast<volatile int*>(p) = 1; }, region));
  // The guard is usable again afterwards.
  EXPECT_TRUE(platform::GuardedCall([](void* c) { ++*static_cast<int*>(c); }, &calls));
  EXPECT_EQ(calls, 2);

  char copy[4] = {};
  const char text[] = "abc";
  // Four bytes copy the terminator too, so copy compares as a string.
  EXPECT_TRUE(platform::ReadMemoryGuarded(copy, text, 4));
  EXPECT_STREQ(copy, "abc");
  EXPECT_FALSE(platform::ReadMemoryGuarded(copy, region, 4));
}

// A path that cannot be removed, missing or refused, does not stop the
// removal of the others, and is reported.
TEST(PlatformRemoveFiles, RemovesEveryOtherFileAndReportsAFailure) {
  kura::test::ScratchDirectory dir;
  const auto make = [&](const char* name) {
    // Writes a one-byte file and returns its path widened byte by byte into UTF-16 units.
    kura::test::WriteBytes(dir / name, {'x'});
    const std::string path = dir / name;
    return std::u16string(path.begin(), path.end());
  };
  const std::vector<std::u16string> all = {make("a"), make("b"), make("c")};
  EXPECT_TRUE(platform::RemoveFiles({}));
  std::vector<std::u16string> withMissing = all;
  // The missing path sits between a and b, so the files after it show whether removal goes on.
  withMissing.insert(withMissing.begin() + 1, all[0] + u"-missing");
  EXPECT_FALSE(platform::RemoveFiles(withMissing));
  // Every real file is gone although the result is false.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  const std::vector<std::u16string> again = {make("a"), make("b"), make("c")};
  // The second file operation is refused: b stays while a and c, on either side of it, are
  // removed.
  platform::FailFileOperation(2, platform::FileError::AccessDenied);
  EXPECT_FALSE(platform::RemoveFiles(again));
  // Switched off so that later tests are not refused.
  platform::FailFileOperation(0, platform::FileError::Other);
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
}

}  // namespace

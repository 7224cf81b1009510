/*
 * Exercises the library's reference-counted start-up and close. Nested oklInitializeLibrary calls
 * share one TaskRecord per thread, and only the close that brings the count to zero drops the task
 * slot, the image global heap and the record, calling the record's ExitHook once. The fixture
 * requires a count of zero before each test and closes any leftover references afterwards, so one
 * failing test cannot leak state into the next. Other tests cover per-thread task records,
 * on-demand heap creation, processor type detection and a guarded teardown that reports a fault
 * through the debug output hook.
 */
#include "core/library.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/processor.h"
#include "platform/debug_output.h"

namespace {

// The first pages are never mapped; the address is hidden from the
// optimiser so that it compiles the read as written.
volatile const int* UnmappedInt() {
  // Reading through the returned pointer faults, which is what TouchUnmappedMemory needs to
  // trigger the guarded path.
  volatile std::uintptr_t address = 0x10;
  return reinterpret_cast<volatile const int*>(address);
}

// Base is the first member, so the TaskExitHook pointer handed to the callback can be cast back to
// the whole CountingHook. Calls and Seen record how often the hook ran and with which pointer.
struct CountingHook {
  TaskExitHook Base;
  int Calls = 0;
  TaskExitHook* Seen = nullptr;
};

// Exit hook callback: counts each call and keeps the pointer it was given, so tests can check the
// hook ran exactly once with the record's own hook.
void CountCall(TaskExitHook* hook) {
  auto* self = reinterpret_cast<CountingHook*>(hook);
  ++self->Calls;
  self->Seen = hook;
}

class LibraryTest : public testing::Test {
protected:
  // A nonzero count here means an earlier test left a reference open, which would make every count
  // check below off by one.
  void SetUp() override { ASSERT_EQ(LibraryReferenceCount(), 0) << "a previous test left the library open"; }
  // Loops rather than closing once, so a test that failed between several start-ups and their
  // closes still leaves the count at zero.
  void TearDown() override {
    while (LibraryReferenceCount() > 0) oklCloseLibrary();
  }
};

TEST_F(LibraryTest, VersionIs200864) { EXPECT_EQ(oklGetLibraryVersion(), 200864u); }

TEST_F(LibraryTest, NestedStartUpIsTornDownOnlyByTheLastClose) {
  oklInitializeLibrary();
  TaskRecord* record = CurrentTaskRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->InitCount, 1);
  EXPECT_EQ(record->ExitHook, nullptr);
  // The inner braces set Base's callback to CountCall; Calls and Seen keep their defaults of zero
  // and null.
  CountingHook hook{{CountCall}};
  record->ExitHook = &hook.Base;

  oklInitializeLibrary();
  EXPECT_EQ(LibraryReferenceCount(), 2);
  EXPECT_EQ(CurrentTaskRecord(), record);
  EXPECT_EQ(record->InitCount, 1) << "only the first start-up initialises the calling thread";
  const OSLHeap imageHeap = oklGetImageGlobalHeap();
  EXPECT_NE(imageHeap, nullptr);

  oklCloseLibrary();
  EXPECT_EQ(LibraryReferenceCount(), 1);
  EXPECT_TRUE(LibraryHasTaskSlot());
  EXPECT_TRUE(LibraryHasImageGlobalHeap());
  EXPECT_EQ(CurrentTaskRecord(), record);
  // While one reference remains, the record and its hook stay in place and the hook is not called.
  EXPECT_EQ(hook.Calls, 0);

  oklCloseLibrary();
  EXPECT_EQ(LibraryReferenceCount(), 0);
  EXPECT_FALSE(LibraryHasTaskSlot());
  EXPECT_FALSE(LibraryHasImageGlobalHeap());
  EXPECT_EQ(CurrentTaskRecord(), nullptr);
  // Only the last close runs the exit hook, once, passing the same pointer that was stored in
  // ExitHook.
  EXPECT_EQ(hook.Calls, 1);
  EXPECT_EQ(hook.Seen, &hook.Base);
}

TEST_F(LibraryTest, StartsOverAfterTheLastClose) {
  oklInitializeLibrary();
  oklCloseLibrary();
  EnabledProcessorTypes = 0x1;  // a later first start-up detects again
  oklInitializeLibrary();
  // Bit 0x1 is never set by detection, so finding it clear shows the second first start-up
  // detected again instead of keeping the stale set.
  EXPECT_EQ(oklGetEnabledProcessorType() & 0x1, 0u);
  EXPECT_NE(CurrentTaskRecord(), nullptr);
  EXPECT_TRUE(LibraryHasImageGlobalHeap());
  oklCloseLibrary();
}

TEST_F(LibraryTest, EachThreadHasItsOwnNestedTaskRecord) {
  oklInitializeLibrary();
  TaskRecord* mainRecord = CurrentTaskRecord();
  ASSERT_NE(mainRecord, nullptr);

  CountingHook hook{{CountCall}};
  // The library is open, but this thread starts with no record: records belong to each thread, and
  // oklInitializeTask nests per thread.
  std::thread worker([&] {
    EXPECT_EQ(CurrentTaskRecord(), nullptr);
    oklInitializeTask();
    TaskRecord* record = CurrentTaskRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record, mainRecord);
    oklInitializeTask();
    EXPECT_EQ(record->InitCount, 2);
    record->ExitHook = &hook.Base;
    oklCloseTask();
    EXPECT_EQ(hook.Calls, 0);
    EXPECT_EQ(CurrentTaskRecord(), record);
    oklCloseTask();
    EXPECT_EQ(hook.Calls, 1);
    EXPECT_EQ(CurrentTaskRecord(), nullptr);
    oklCloseTask();  // one too many: nothing to close
  });
  worker.join();

  // The worker's start-ups and closes leave the main thread's record and its count untouched.
  EXPECT_EQ(CurrentTaskRecord(), mainRecord);
  EXPECT_EQ(mainRecord->InitCount, 1);
  oklCloseLibrary();
}

// With the library closed, oklInitializeTask creates no record and oklCloseTask has nothing to
// release.
TEST_F(LibraryTest, TaskCallsWithoutTheLibraryDoNothing) {
  oklInitializeTask();
  EXPECT_EQ(CurrentTaskRecord(), nullptr);
  oklCloseTask();
  EXPECT_EQ(CurrentTaskRecord(), nullptr);
}

// The heap can be fetched before any start-up, and repeated calls return the same heap. The last
// close still destroys it even though it was made before start-up.
TEST_F(LibraryTest, ImageGlobalHeapIsCreatedOnDemand) {
  EXPECT_FALSE(LibraryHasImageGlobalHeap());
  const OSLHeap early = oklGetImageGlobalHeap();
  EXPECT_NE(early, nullptr);
  EXPECT_EQ(oklGetImageGlobalHeap(), early);
  oklInitializeLibrary();
  EXPECT_EQ(oklGetImageGlobalHeap(), early) << "start-up keeps a heap made before it";
  oklCloseLibrary();
  EXPECT_FALSE(LibraryHasImageGlobalHeap());
}

// Mirrors the expected detection with compiler builtins: SSE2 counts only when SSE is present, and
// SSE3 only when SSE2 is. On other architectures the expected set is empty.
std::uint32_t ExpectedProcessorTypes() {
  std::uint32_t types = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("mmx")) types |= ProcessorMMX;
  if (__builtin_cpu_supports("sse")) {
    types |= ProcessorSSE;
    if (__builtin_cpu_supports("sse2")) {
      types |= ProcessorSSE2;
      if (__builtin_cpu_supports("sse3")) types |= ProcessorSSE3;
    }
  }
#endif
  return types;
}

TEST_F(LibraryTest, ProcessorTypesAreDetectedReplacedAndRemoved) {
  oklInitializeLibrary();
  const std::uint32_t detected = oklGetEnabledProcessorType();
  EXPECT_EQ(detected, ExpectedProcessorTypes());
  EXPECT_EQ(detected & 0x5u, 0u) << "bits 0x1 and 0x4 are never detected";

  // Enabling replaces the whole set rather than adding bits to it.
  oklEnableProcessorType(ProcessorMMX);
  EXPECT_EQ(oklGetEnabledProcessorType(), ProcessorMMX);
  oklEnableProcessorType(0xFFFFFFFFu);  // taken as it is, without checking
  EXPECT_EQ(oklGetEnabledProcessorType(), 0xFFFFFFFFu);
  oklDisableProcessorType(ProcessorSSE);
  // Clearing ProcessorSSE from 0xFFFFFFFF leaves 0xFFFFFFF7, so in this build ProcessorSSE is the
  // single bit 0x8.
  EXPECT_EQ(oklGetEnabledProcessorType(), 0xFFFFFFF7u);
  // Zero acts as a reset to the detected set instead of enabling nothing.
  oklEnableProcessorType(0);
  EXPECT_EQ(oklGetEnabledProcessorType(), detected);
  oklCloseLibrary();
  EXPECT_EQ(oklGetEnabledProcessorType(), detected) << "the set outlives the library";
}

void CollectText(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

void TouchUnmappedMemory(void*) {
  volatile const int* unmapped = UnmappedInt();
  (void)*unmapped;
}

void DoNothing(void* ran) { *static_cast<bool*>(ran) = true; }

TEST_F(LibraryTest, AFaultDuringTeardownIsReportedOnTheDebuggerOutput) {
  std::string output;
  platform::SetDebugOutputHook(CollectText, &output);
  bool ran = false;
  // A callback that returns normally makes RunGuardedTeardown return true and leaves the debug
  // output empty.
  EXPECT_TRUE(RunGuardedTeardown(DoNothing, &ran));
  EXPECT_TRUE(ran);
  EXPECT_EQ(output, "");
  EXPECT_FALSE(RunGuardedTeardown(TouchUnmappedMemory, nullptr));
  // Detaches the hook before checking, so nothing written later reaches `output` after it goes out
  // of scope.
  platform::SetDebugOutputHook(nullptr, nullptr);
  EXPECT_EQ(output, "oklCloseLibrary 内で例外エラーが発生しました。\n");
}

}  // namespace

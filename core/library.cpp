/*
 * Reference-counts process-wide start-up and shutdown. The first oklInitializeLibrary sets up
 * processor detection, floating-point state, cosine tables, both global heaps, the calling
 * thread's task record and a raised timer resolution; only the matching last oklCloseLibrary
 * undoes them. Each thread keeps a TaskRecord in a thread-local slot, counted the same way by
 * oklInitializeTask and oklCloseTask. Task calls do nothing while no slot exists.
 */
#include "core/library.h"

#include "core/crash_handler.h"
#include "core/processor.h"
#include "platform/atomic.h"
#include "platform/crash_hooks.h"
#include "platform/debug_output.h"
#include "platform/fault_guard.h"
#include "platform/thread_local_slot.h"
#include "platform/timer_resolution.h"

namespace {

// Counts oklInitializeLibrary calls not yet matched by oklCloseLibrary; changed only by atomic
// increments and decrements.
volatile std::int32_t LibraryRefCount = 0;
std::uint32_t TaskSlot = platform::NoTlsSlot;
OSLHeap ImageGlobalHeap = nullptr;

constexpr std::uint32_t ImageHeapFlags = 1;
constexpr int LeakReportLimit = 100;
// Written to the debugger output when the guarded heap teardown faults.
constexpr const char* TeardownFaultText = "oklCloseLibrary 内で例外エラーが発生しました。\n";

OSLHeap CreateImageGlobalHeap() { return oslHeapCreate(0, 0, ImageHeapFlags, nullptr); }

// The image heap is dumped before it is destroyed, so any blocks still allocated are there to be
// listed.
void TearDownHeaps(void*) {
  oslFreeGlobalHeap();
  oslHeapDump(ImageGlobalHeap, LeakReportLimit);
  oslHeapDestroy(ImageGlobalHeap);
}

}  // namespace

std::uint32_t oklGetLibraryVersion() { return LibraryVersion; }

void oklInitializeLibrary() {
  if (TaskSlot == platform::NoTlsSlot) TaskSlot = platform::TlsAllocate();
  if (platform::AtomicIncrement(&LibraryRefCount) != 1) return;

  DetectProcessorTypes();
  InitFloatingPointUnit();
  BuildCosineTables();
  oslGetGlobalHeap();
  // A heap created on demand before start-up is kept rather than lost.
  if (!ImageGlobalHeap) ImageGlobalHeap = CreateImageGlobalHeap();
  // Sets up the calling thread too, so the thread that starts the library needs no separate
  // oklInitializeTask.
  oklInitializeTask();
  platform::RaiseTimerResolution();
}

void oklCloseLibrary() {
  if (platform::AtomicDecrement(&LibraryRefCount) != 0) return;

  oklCloseTask();
  if (TaskSlot != platform::NoTlsSlot) {
    platform::TlsRelease(TaskSlot);
    TaskSlot = platform::NoTlsSlot;
  }
  RunGuardedTeardown(TearDownHeaps, nullptr);
  // Cleared so that the next start-up, or oklGetImageGlobalHeap, creates a fresh heap instead of
  // using the destroyed one.
  ImageGlobalHeap = nullptr;
  // Every start-up raises the resolution again, so the pairs stay balanced;
  // leaving it raised would keep the whole system's timer fast after the
  // library is closed.
  platform::RestoreTimerResolution();
}

void oklInitializeTask() {
  if (TaskSlot == platform::NoTlsSlot) return;
  auto* record = static_cast<TaskRecord*>(platform::TlsGet(TaskSlot));
  // When this allocation fails the thread is left without a record and the call does nothing.
  if (!record) {
    record = static_cast<TaskRecord*>(oslHeapAllocate(nullptr, sizeof(TaskRecord), 0));
    if (!record) return;
    record->InitCount = 0;
    record->ExitHook = nullptr;
    platform::TlsSet(TaskSlot, record);
  }
  // Only the first initialisation on a thread sets up the floating-point unit and installs the
  // crash handler; nested calls just count.
  if (platform::AtomicIncrement(&record->InitCount) != 1) return;
  InitFloatingPointUnit();
  platform::InstallCrashHandler(TopLevelExceptionFilter, WriteCrashLogFile);
}

void oklCloseTask() {
  if (TaskSlot == platform::NoTlsSlot) return;
  auto* record = static_cast<TaskRecord*>(platform::TlsGet(TaskSlot));
  if (!record) return;
  if (platform::AtomicDecrement(&record->InitCount) != 0) return;
  // The hook runs before the record is freed and the slot cleared, so CurrentTaskRecord still
  // finds the record inside it.
  if (TaskExitHook* hook = record->ExitHook) hook->Function(hook);
  oslHeapFree(nullptr, record, 0);
  platform::TlsSet(TaskSlot, nullptr);
}

OSLHeap oklGetImageGlobalHeap() {
  if (!ImageGlobalHeap) ImageGlobalHeap = CreateImageGlobalHeap();
  return ImageGlobalHeap;
}

void oklEnableProcessorType(std::uint32_t types) {
  // Zero restores the detected set; any other value replaces the enabled set outright rather than
  // adding to it.
  if (types == 0) {
    DetectProcessorTypes();
    return;
  }
  EnabledProcessorTypes = types;
}

void oklDisableProcessorType(std::uint32_t types) { EnabledProcessorTypes &= ~types; }

std::uint32_t oklGetEnabledProcessorType() { return EnabledProcessorTypes; }

TaskRecord* CurrentTaskRecord() {
  if (TaskSlot == platform::NoTlsSlot) return nullptr;
  return static_cast<TaskRecord*>(platform::TlsGet(TaskSlot));
}

std::int32_t LibraryReferenceCount() { return LibraryRefCount; }
bool LibraryHasTaskSlot() { return TaskSlot != platform::NoTlsSlot; }
bool LibraryHasImageGlobalHeap() { return ImageGlobalHeap != nullptr; }

bool RunGuardedTeardown(void (*teardown)(void* context), void* context) {
  if (platform::GuardedCall(teardown, context)) return true;
  platform::DebugOutput(TeardownFaultText);
  return false;
}

// Library start-up and shutdown: the process-wide pair that the application
// calls once at start and once at exit, the per-thread pair for every thread
// that uses the library, and the processor-type flags. Exported by name.
#pragma once

#include <cstdint>

#include "core/heap.h"

constexpr std::uint32_t LibraryVersion = 0x000310A0;

// Called at a thread's last oklCloseTask; the function receives the hook
// object itself, so a hook can carry its own data after this member.
struct TaskExitHook {
  void (*Function)(TaskExitHook* hook);
};

// One per thread that initialised the library, from the global heap.
struct TaskRecord {
  volatile std::int32_t InitCount;
  TaskExitHook* ExitHook;
};

OSL_EXPORT std::uint32_t oklGetLibraryVersion();
OSL_EXPORT void oklInitializeLibrary();
OSL_EXPORT void oklCloseLibrary();
OSL_EXPORT void oklInitializeTask();
OSL_EXPORT void oklCloseTask();
OSL_EXPORT OSLHeap oklGetImageGlobalHeap();
OSL_EXPORT void oklEnableProcessorType(std::uint32_t types);
OSL_EXPORT void oklDisableProcessorType(std::uint32_t types);
OSL_EXPORT std::uint32_t oklGetEnabledProcessorType();

// The calling thread's record, null when it has not initialised the library
// (the place to set its ExitHook).
TaskRecord* CurrentTaskRecord();

// State for inspection (tests, diagnostics).
std::int32_t LibraryReferenceCount();
bool LibraryHasTaskSlot();
bool LibraryHasImageGlobalHeap();

// Runs `teardown` under a guard that catches every fault; a fault is
// reported on the debugger output. Returns whether it completed.
bool RunGuardedTeardown(void (*teardown)(void* context), void* context);

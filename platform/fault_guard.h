// Runs code that may touch memory or instructions the process cannot use,
// and turns a processor fault into a result instead of a crash.
#pragma once

#include <cstddef>

namespace platform {

// Calls fn(context). Returns true when it returned normally, false when a
// memory access violation, bus error or illegal instruction ended it.
// The guarded code must not own resources that need unwinding.
bool GuardedCall(void (*fn)(void* context), void* context);

// Copies `size` bytes from `source`, returning false if any byte cannot be
// read. Never faults.
bool ReadMemoryGuarded(void* destination, const void* source, std::size_t size);

// Raises a debugger breakpoint when a debugger is attached; otherwise nothing.
void DebugBreakIfAttached();

}  // namespace platform

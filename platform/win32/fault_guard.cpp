#include "platform/fault_guard.h"

#include <windows.h>

namespace platform {
namespace {
// __builtin_setjmp/__builtin_longjmp only restore registers; they do not
// start an SEH unwind, which is what we want when leaving a vectored
// handler for a frame further up the faulting thread's stack.
thread_local void** ActiveGuard = nullptr;

LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
  switch (info->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      break;
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
  if (void** guard = ActiveGuard) {
    ActiveGuard = nullptr;
    __builtin_longjmp(guard, 1);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

__attribute__((noinline)) bool RunGuarded(void (*fn)(void*), void* context) {
  void* guard[5];
  void** outer = ActiveGuard;
  if (__builtin_setjmp(guard) != 0) {
    ActiveGuard = outer;
    return false;
  }
  ActiveGuard = guard;
  fn(context);
  ActiveGuard = outer;
  return true;
}
}  // namespace

bool GuardedCall(void (*fn)(void* context), void* context) {
  void* handler = AddVectoredExceptionHandler(1, OnFault);
  bool completed = RunGuarded(fn, context);
  if (handler) RemoveVectoredExceptionHandler(handler);
  return completed;
}

bool ReadMemoryGuarded(void* destination, const void* source, std::size_t size) {
  if (size == 0) return true;
  SIZE_T read = 0;
  return ReadProcessMemory(GetCurrentProcess(), source, destination, size, &read) && read == size;
}

void DebugBreakIfAttached() {
  if (IsDebuggerPresent()) DebugBreak();
}

}  // namespace platform

// In the countdown program a nothrow new is one more allocation request:
// the library's objects that do not live in the runtime heap are made with
// it, and their callers handle the null it gives when memory runs out.
#include <new>

#include "core/heap_countdown.h"

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (heap_countdown::Refuses()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (heap_countdown::Refuses()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

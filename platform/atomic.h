// Atomic increment and decrement of 32-bit counters, returning the new value.
#pragma once

#include <cstdint>

namespace platform {

inline std::int32_t AtomicIncrement(volatile std::int32_t* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

inline std::int32_t AtomicDecrement(volatile std::int32_t* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

}  // namespace platform

// Little-endian loads and stores of the numbers in files (archive records,
// PE headers, cipher words). Each is one unaligned move on a little-endian
// processor: memcpy of a fixed size compiles to a single instruction, and
// only a big-endian build pays for the byte swap.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace le {

namespace detail {

template <class T>
inline T FromLittle(T value) {
  if constexpr (std::endian::native == std::endian::little) {
    return value;
  } else {
    T swapped = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) swapped = static_cast<T>(swapped << 8 | ((value >> (8 * i)) & 0xFF));
    return swapped;
  }
}

template <class T>
inline T Load(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return FromLittle(value);
}

template <class T>
inline void Store(void* p, T value) {
  value = FromLittle(value);  // the swap is its own inverse
  std::memcpy(p, &value, sizeof value);
}

}  // namespace detail

// The 2, 4 or 8 bytes at `p` (any alignment) as a little-endian number.
inline std::uint16_t Load16(const void* p) { return detail::Load<std::uint16_t>(p); }
inline std::uint32_t Load32(const void* p) { return detail::Load<std::uint32_t>(p); }
inline std::uint64_t Load64(const void* p) { return detail::Load<std::uint64_t>(p); }

// Writes `value` as 2, 4 or 8 little-endian bytes at `p` (any alignment).
inline void Store16(void* p, std::uint16_t value) { detail::Store(p, value); }
inline void Store32(void* p, std::uint32_t value) { detail::Store(p, value); }
inline void Store64(void* p, std::uint64_t value) { detail::Store(p, value); }

// True when `count` bytes at `offset` lie inside `bytes`; written so that no
// sum can wrap, whatever the offset and count.
inline bool Holds(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t count) {
  return offset <= bytes.size() && count <= bytes.size() - offset;
}

}  // namespace le

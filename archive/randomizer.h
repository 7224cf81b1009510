// A small linear congruential generator, seeded from the clocks; draws the
// word cipher's multipliers.
#pragma once

#include <cstdint>

#include "core/object.h"

namespace ZededuZU {

class SCLRandomizer {
public:
  static const OSLClassRecord ClassRecord;

  // State = State * Multiplier + Addend (mod 2^32): the constants of
  // Numerical Recipes' quick generator, full period over 2^32.
  static constexpr std::uint32_t Multiplier = 1664525u;
  static constexpr std::uint32_t Addend = 1013904223u;

  // Seeds the state from the millisecond tick count and the local time.
  void Randomize();
  // The next state (range 0), or a value below `range`.
  std::uint32_t NextRandom(std::uint32_t range);

  std::uint32_t State = 1;
};

}  // namespace ZededuZU

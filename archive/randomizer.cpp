/*
 * Steps the linear congruential generator and seeds it from the steady clock mixed with the local
 * date and time.
 */
#include "archive/randomizer.h"

#include <chrono>
#include <ctime>

namespace ZededuZU {

const OSLClassRecord SCLRandomizer::ClassRecord = {"ZededuZU::SCLRandomizer", nullptr};

std::uint32_t SCLRandomizer::NextRandom(std::uint32_t range) {
  State = State * Multiplier + Addend;
  if (range == 0) return State;
  // Below 2^24 the low 8 state bits are dropped first; for example, range 10 returns (State >> 8)
  // % 10.
  return (range >= 0x1000000u ? State : State >> 8) % range;
}

void SCLRandomizer::Randomize() {
  using namespace std::chrono;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const std::uint32_t millis =
      static_cast<std::uint32_t>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  // If localtime fails, the zeroed tm leaves a seed built from the clocks alone.
  if (const std::tm* t = std::localtime(&seconds)) local = *t;
  const std::uint32_t tickLow = static_cast<std::uint32_t>(ticks);
  const std::uint32_t tickHigh = static_cast<std::uint32_t>(ticks >> 32);
  State = (((millis + static_cast<std::uint32_t>(local.tm_sec)) * 256 + static_cast<std::uint32_t>(local.tm_min) +
            static_cast<std::uint32_t>(local.tm_hour)) *
           256) +
          (tickLow ^ tickHigh) + static_cast<std::uint32_t>(local.tm_mday) + static_cast<std::uint32_t>(local.tm_mon + 1) +
          static_cast<std::uint32_t>(local.tm_year + 1900);
  // One step mixes the seed before the tick's low word is folded in a second time.
  NextRandom(0);
  State ^= tickLow;
}

}  // namespace ZededuZU

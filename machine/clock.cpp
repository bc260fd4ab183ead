/*
 * Converts sample frames to ticks, multiplying only the remainder to keep products small.
 */
#include "machine/clock.h"

namespace demopack {

Ticks TicksOfSampleFrames(std::uint64_t frames, std::uint64_t rate) {
  if (rate == 0) return 0;
  return frames / rate * timing::kDotClockHz + frames % rate * timing::kDotClockHz / rate;
}

}  // namespace demopack

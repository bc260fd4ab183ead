/*
 * Fades one palette entry by writing each grey level before waiting for a retrace to end, so the
 * last level shows too.
 */
#include "shows/reveal.h"

#include <array>

namespace demopack::shows {

void FadeInIndex(Machine& m, std::uint8_t c) {
  std::uint8_t level = 0;
  for (std::uint8_t frame = 0; frame < kFadeFrames; ++frame) {
    const std::array<DacEntry, 1> grey{DacEntry{level, level, level}};
    screen::WriteDacEntries(m, c, grey);
    level = static_cast<std::uint8_t>(level + kFadeStep);
    screen::WaitRetraceEnd(m);
  }
}

}  // namespace demopack::shows

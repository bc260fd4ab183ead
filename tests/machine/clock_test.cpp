#include "machine/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace demopack {
namespace {

TEST(SampleFrameTicks, AreExactIntegers) {
  struct Case {
    std::uint64_t frames, rate;
    Ticks ticks;
  };
  const Case cases[] = {
      {0, 48'000, 0},
      {1, 48'000, 524},                     // 524.479...
      {48, 48'000, 25'175},                 // exactly
      {48'000, 48'000, 25'175'000},         // one second
      {48'000 * 3600 + 1, 48'000, 25'175'000ULL * 3600 + 524},  // an hour on, no drift
      {44'100, 44'100, 25'175'000},
      {5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TicksOfSampleFrames(c.frames, c.rate), c.ticks) << c.frames << " at " << c.rate;
  }
}

// The machine's time moves only when it is advanced, and never back: whatever the
// host does meanwhile, nothing passes on it.
TEST(MachineClock, MovesOnlyWhenAdvancedAndNeverBack) {
  Clock clock;
  EXPECT_EQ(clock.Now(), 0u);
  clock.AdvanceTo(timing::kTicksPerFrame);
  EXPECT_EQ(clock.Now(), timing::kTicksPerFrame);
  clock.AdvanceTo(5);
  EXPECT_EQ(clock.Now(), timing::kTicksPerFrame);
}

}  // namespace
}  // namespace demopack

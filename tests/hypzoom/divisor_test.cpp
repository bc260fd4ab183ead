/*
 * Checks the numbers behind the zoom without drawing a frame: how the divisor moves from one frame
 * to the next, and the grey palette entries. StepDivisor is tried on single states first.
 * DivisorSequence, which starts from a default ZoomState and records the divisor before each step,
 * is then held against fixed values and general rules over a whole run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "hypzoom/frame_image.h"
#include "hypzoom/render.h"
#include "hypzoom/show.h"

namespace demopack::hypzoom {
namespace {

// The direction belongs to the state because a divisor alone does not fix its successor: 2 goes to
// 3 when rising and to 1 when falling. The step that reaches an end also turns the direction, so
// {127, rising} gives {128, falling} and the end value is not repeated.
TEST(StepDivisor, TurnsAtEachEnd) {
  struct Case {
    ZoomState from, to;
  };
  const Case cases[] = {
      {{1, Direction::kRising}, {2, Direction::kRising}},
      {{126, Direction::kRising}, {127, Direction::kRising}},
      {{127, Direction::kRising}, {128, Direction::kFalling}},
      {{128, Direction::kFalling}, {127, Direction::kFalling}},
      {{3, Direction::kFalling}, {2, Direction::kFalling}},
      {{2, Direction::kFalling}, {1, Direction::kRising}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StepDivisor(c.from), c.to) << "from " << c.from.divisor;
  }
  EXPECT_EQ(ZoomState{}, (ZoomState{1, Direction::kRising}));
}

// The 700 frames of a run.
constexpr std::size_t kRunFrames = 700;

TEST(DivisorSequence, FramesOfTheRun) {
  const auto k = testing::DivisorSequence(kRunFrames);
  ASSERT_EQ(k.size(), kRunFrames);
  const std::pair<std::size_t, std::uint16_t> cases[] = {
      {0, 1},   {1, 2},     {126, 127}, {127, 128}, {128, 127}, {253, 2},  {254, 1},
      {255, 2}, {381, 128}, {508, 1},   {635, 128}, {636, 127}, {699, 64},
  };
  for (auto [frame, divisor] : cases) EXPECT_EQ(k.at(frame), divisor) << "frame " << frame;
}

TEST(DivisorSequence, StaysInRangeAndRepeatsEvery254Frames) {
  const auto k = testing::DivisorSequence(kRunFrames);
  for (std::size_t f = 0; f < k.size(); ++f) {
    ASSERT_GE(k[f], kMinDivisor) << "frame " << f;
    ASSERT_LE(k[f], kMaxDivisor) << "frame " << f;
    if (f > 0) {
      ASSERT_EQ(std::abs(int{k[f]} - int{k[f - 1]}), 1) << "frame " << f;
    }
    // The climb from 1 to 128 takes 127 steps and the way back another 127, so frame 254 holds 1
    // again.
    if (f >= 254) {
      ASSERT_EQ(k[f], k[f - 254]) << "frame " << f;
    }
  }
  // One cycle holds every value twice except the ends, each held for one frame only.
  for (std::uint16_t v = kMinDivisor; v <= kMaxDivisor; ++v) {
    const auto n = std::count(k.begin(), k.begin() + 254, v);
    EXPECT_EQ(n, (v == kMinDivisor || v == kMaxDivisor) ? 1 : 2) << "divisor " << v;
  }
  EXPECT_EQ(std::count(k.begin(), k.end(), kMinDivisor), 3);  // frames 0, 254, 508
  EXPECT_EQ(std::count(k.begin(), k.end(), kMaxDivisor), 3);  // frames 127, 381, 635
}

TEST(GreyCycle, BlackToWhiteAndBack) {
  const auto greys = GreyCycle();
  for (std::size_t i = 0; i < greys.size(); ++i) {
    // Both middle entries have the top level: 63 gives 63 and 64 gives 127 - 64 = 63. Entry 127
    // falls to 0, the level of entry 0.
    const auto level = static_cast<std::uint8_t>(i < 64 ? i : 127 - i);
    EXPECT_EQ(greys[i], (DacEntry{level, level, level})) << "entry " << i;
  }
  // A closed cycle: neighbours, 127 and 0 included, differ by at most one step.
  for (std::size_t i = 0; i < greys.size(); ++i) {
    const auto next = greys[(i + 1) % greys.size()];
    EXPECT_LE(std::abs(int{greys[i].red} - int{next.red}), 1) << "entry " << i;
  }
}

}  // namespace
}  // namespace demopack::hypzoom

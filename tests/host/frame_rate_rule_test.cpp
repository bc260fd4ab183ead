// Which source frame each output frame at 60, 50 and 30 fps shows: a table worked out
// by hand from floor(k * 125875 / (1796 * fps)) + 1, and the properties that keep a
// whole package in step: no drift, every refresh counted, lengths within one frame.

#include "host/frame_rate_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace demopack {
namespace {

struct RuleCase {
  int fps;
  std::uint64_t output;  // from 0
  std::uint64_t source;  // from 1
};

void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.fps << " fps, output frame " << c.output;
}

class FrameRateTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FrameRateTable, OutputFrameShowsTheFrameOnScreenAtThatInstant) {
  const auto c = GetParam();
  EXPECT_EQ(host::SourceFrameOf(c.output, c.fps), c.source);
}

// 125875 / (1796 * fps): 1.16811 at 60, 1.40173 at 50, 2.33617 at 30.
INSTANTIATE_TEST_SUITE_P(
    Rates, FrameRateTable,
    ::testing::Values(RuleCase{60, 0, 1}, RuleCase{60, 1, 2}, RuleCase{60, 5, 6},
                      RuleCase{60, 6, 8},  // frame 7 is the first left out
                      RuleCase{60, 11, 13}, RuleCase{60, 12, 15},
                      RuleCase{60, 60, 71},            // one second: 70.086 frames shown
                      RuleCase{60, 107'760, 125'876},  // 1796 s: exactly 125875 frames later
                      RuleCase{50, 0, 1}, RuleCase{50, 1, 2}, RuleCase{50, 2, 3},
                      RuleCase{50, 3, 5}, RuleCase{50, 5, 8}, RuleCase{50, 50, 71},
                      RuleCase{50, 89'800, 125'876}, RuleCase{30, 0, 1}, RuleCase{30, 1, 3},
                      RuleCase{30, 2, 5}, RuleCase{30, 3, 8}, RuleCase{30, 30, 71},
                      RuleCase{30, 53'880, 125'876}, RuleCase{0, 0, 1}, RuleCase{0, 41, 42}));

class FrameRateRules : public ::testing::TestWithParam<int> {};

TEST_P(FrameRateRules, TheRuleNeverDriftsAndCountsEveryRefresh) {
  const int fps = GetParam();
  host::FrameRateRule rule(fps);
  std::uint64_t k = 0;  // next output frame
  for (std::uint64_t n = 1; n <= 20'000; ++n) {
    const std::uint64_t copies = rule.Next();
    for (std::uint64_t i = 0; i < copies; ++i, ++k) {
      ASSERT_EQ(host::SourceFrameOf(k, fps), n) << "output frame " << k;
    }
    ASSERT_EQ(rule.output_frames(), host::OutputFramesThrough(n, fps));
    // The next refresh shows a later frame: none was missed.
    ASSERT_GT(host::SourceFrameOf(k, fps), n);
    // Video and sound (n source frames long) differ by less than one output frame:
    // 0 <= k / fps - n / R < 1 / fps, in integers.
    const std::uint64_t video = k * 125'875, sound = n * 1'796 * static_cast<std::uint64_t>(fps);
    ASSERT_GE(video, sound);
    ASSERT_LT(video - sound, 125'875u);
  }
  EXPECT_LE(k, 20'000u);  // never more output frames than source frames
}

TEST_P(FrameRateRules, AboutTheExpectedShareOfFramesIsLeftOut) {
  const int fps = GetParam();
  // A whole package: 4,476 frames; at the machine's rate none is left out.
  const std::uint64_t frames = 4'476;
  const std::uint64_t shown = host::OutputFramesThrough(frames, fps);
  const double left_share = 1.0 - static_cast<double>(shown) / static_cast<double>(frames);
  const double expected = 1.0 - fps * 1'796.0 / 125'875.0;  // 1/7 at 60
  EXPECT_NEAR(left_share, expected, 1.0 / static_cast<double>(frames));
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRateRules, ::testing::Values(60, 50, 30, 24, 1, 70));

TEST(FrameRateRule, NativeRateShowsEveryFrameOnce) {
  host::FrameRateRule rule(0);
  for (int n = 1; n <= 100; ++n) EXPECT_EQ(rule.Next(), 1u);
}

TEST(FrameRateRule, RatesOutsideTheRangeAreRefused) {
  for (const int fps : {-1, 71, 120}) {
    EXPECT_THROW(host::FrameRateRule{fps}, std::invalid_argument) << fps;
  }
}

}  // namespace
}  // namespace demopack

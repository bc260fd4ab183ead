// Clip and seek positions given as a time: every frame of an hour of the machine's
// display, found by the microsecond it begins at and by the one before.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>

#include "package/run_account.h"

namespace demopack::package {
namespace {

// "S.FFFFFFs" for a number of microseconds.
std::string SecondsText(std::uint64_t micro) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llus", static_cast<unsigned long long>(micro / 1'000'000),
                static_cast<unsigned long long>(micro % 1'000'000));
  return text;
}

std::uint64_t FrameAt(const std::string& text) {
  const auto position = ParseRunPosition(text);
  if (!position || !std::holds_alternative<FramePosition>(*position)) return 0;
  return std::get<FramePosition>(*position).frame;
}

// The display shows frame n (from 1) from (n - 1) / R s on, R = 125875/1796 Hz: the
// first microsecond of frame n is ceil((n - 1) * 1796 * 10^6 / 125875).
TEST(RunPosition, EachFrameBeginsAtItsOwnMicrosecond) {
  constexpr std::uint64_t kFrames = 3600 * 125875 / 1796;  // an hour of frames
  for (std::uint64_t n = 1; n <= kFrames; ++n) {
    const std::uint64_t begins = ((n - 1) * 1796 * 1'000'000 + 125875 - 1) / 125875;
    ASSERT_EQ(FrameAt(SecondsText(begins)), n) << SecondsText(begins);
    if (n > 1) {
      ASSERT_EQ(FrameAt(SecondsText(begins - 1)), n - 1) << SecondsText(begins - 1);
    }
  }
  // Whole seconds and fewer decimals name the same instants.
  EXPECT_EQ(FrameAt("0s"), 1u);
  EXPECT_EQ(FrameAt("60s"), FrameAt("60.000000s"));
  EXPECT_EQ(FrameAt("12.5s"), FrameAt("12.500000s"));
  EXPECT_EQ(FrameAt("12.5s"), 877u);  // 12.5 * 125875 / 1796 = 876.04
}

}  // namespace
}  // namespace demopack::package

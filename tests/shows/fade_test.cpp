/*
 * Checks the fade of a single palette entry from black to grey 56 over 15 retraces, for several
 * indices. An observer copies the palette at every frame event, so the tests can compare the
 * levels one by one, and the emulated clock gives the exact length of the fade.
 */
#include <gtest/gtest.h>

#include <vector>

#include "screen/screen.h"
#include "shows/reveal.h"
#include "tests/shows/show_recording.h"

namespace demopack::shows {
namespace {

using testing::Grey;

constexpr Ticks kFrame = timing::kTicksPerFrame;
// Time from the start of a frame to the end of its retrace.
constexpr Ticks kRetraceEnd = timing::kRetraceEndLine * timing::kDotsPerLine;

class FadeInIndexTest : public ::testing::TestWithParam<int> {
 protected:
  FadeInIndexTest() {
    screen::SetMode13h(machine);
    // Filled after the mode set, which on a PC clears the screen; a pixel written by the fade
    // would break the pattern.
    machine.memory().Fill(vga::kFrameBase, vga::kFrameBytes, 0x5A);
    observer = machine.AddFrameObserver([this](const FrameEvent& e) { palettes.push_back(*e.dac); });
  }
  std::uint8_t index() const { return static_cast<std::uint8_t>(GetParam()); }

  Machine machine;
  std::vector<Dac> palettes;  // one per frame event
  // Declared last and so destroyed first, while the palettes and the machine its callback needs
  // still exist.
  Registration observer;
};

TEST_P(FadeInIndexTest, ShowsOneLevelPerFrameUpTo56) {
  FadeInIndex(machine, index());

  ASSERT_EQ(palettes.size(), 15u);
  // Levels rise by 4: 0 at k = 0, 56 at k = 14.
  for (std::size_t k = 0; k < palettes.size(); ++k) {
    // The level written after the k-th retrace end is what the next frame shows.
    EXPECT_EQ(palettes[k][index()], Grey(static_cast<std::uint8_t>(4 * k))) << "frame " << k + 1;
  }
  EXPECT_EQ(machine.dac().entries()[index()], Grey(56)) << "ends at 56, not 60 or 63";
}

TEST_P(FadeInIndexTest, TouchesNoOtherEntryAndNoPixel) {
  FadeInIndex(machine, index());

  for (std::size_t k = 0; k < palettes.size(); ++k) {
    for (int i = 0; i < 256; ++i) {
      if (i == index()) continue;
      const auto entry = static_cast<std::size_t>(i);
      ASSERT_EQ(palettes[k][entry], DefaultPalette()[entry]) << "frame " << k + 1 << " index " << i;
    }
  }
  const auto fb = machine.memory().View(vga::kFrameBase, vga::kFrameBytes);
  EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

TEST_P(FadeInIndexTest, ReturnsAtTheEndOfThe15thRetrace) {
  FadeInIndex(machine, index());
  // The clock starts at 0, so the first retrace ends after part of a frame and the other 14 follow
  // a whole frame apart.
  EXPECT_EQ(machine.clock().Now(), 14 * kFrame + kRetraceEnd);
}

INSTANTIATE_TEST_SUITE_P(Indices, FadeInIndexTest, ::testing::Values(0, 1, 4, 128, 201, 255));

TEST(FadeInIndex, StartedRightAfterARetraceTakesExactly15Frames) {
  Machine machine;
  screen::SetMode13h(machine);
  // From here the next retrace end is a full frame away, which makes 15 whole frames instead of 14
  // and a part.
  screen::WaitRetraceEnd(machine);
  const Ticks start = machine.clock().Now();
  FadeInIndex(machine, 9);
  EXPECT_EQ(machine.clock().Now() - start, 15 * kFrame);
}

}  // namespace
}  // namespace demopack::shows

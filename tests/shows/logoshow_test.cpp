/*
 * Checks a show that draws one still picture and ends at once: it must return code 0, use no
 * emulated time and leave the logo on the screen in mode 13h with the default palette. The last
 * test runs it on a machine whose palette another show has changed. Results are read from the
 * machine after the show has ended.
 */
#include "art/logoshow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "shows/shows.h"
#include "tests/shows/show_recording.h"

namespace demopack::shows {
namespace {

using testing::ShowRecorder;

constexpr DacEntry kBlack{0, 0, 0};
constexpr DacEntry kDarkBlue{0, 0, 42};

// Passing both ends of both ranges makes a difference in length count as unequal too.
bool FrameBufferHoldsLogo(const Machine& machine) {
  const auto fb = machine.memory().View(vga::kFrameBase, vga::kFrameBytes);
  return std::equal(fb.begin(), fb.end(), art::logoshow.begin(), art::logoshow.end());
}

TEST(Logoshow, EndsAtOnceWithCodeZeroAndNoFrame) {
  Machine machine;
  ShowRecorder recorder(machine);
  auto logoshow = MakeLogoshow();
  const Ticks before = machine.clock().Now();
  const auto run = recorder.Run(*logoshow);
  EXPECT_EQ(run.return_code, 0);
  EXPECT_EQ(run.frames(), 0u);
  EXPECT_EQ(machine.clock().Now(), before) << "waits for no retrace";
}

TEST(Logoshow, LeavesTheLogoDarkBlueOnBlack) {
  Machine machine;
  auto logoshow = MakeLogoshow();
  ASSERT_EQ(testing::RunToExit(machine, *logoshow), 0);

  EXPECT_EQ(machine.video_mode(), 0x13);
  EXPECT_TRUE(FrameBufferHoldsLogo(machine));
  EXPECT_EQ(machine.dac().entries(), DefaultPalette()) << "writes no palette entry";
  EXPECT_EQ(machine.dac().entries()[1], kDarkBlue);

  // Looks up each pixel's color in the palette, as the display would, and the two bounds rule out
  // a screen that is all black or all blue.
  std::size_t blue = 0;
  for (const std::uint8_t index : machine.memory().View(vga::kFrameBase, vga::kFrameBytes)) {
    const DacEntry seen = machine.dac().entries()[index];
    ASSERT_TRUE(seen == kBlack || seen == kDarkBlue) << "index " << int{index};
    if (seen == kDarkBlue) ++blue;
  }
  EXPECT_GT(blue, 0u);
  EXPECT_LT(blue, vga::kFrameBytes);
}

TEST(Logoshow, AfterAnotherShowGetsTheDefaultPaletteBack) {
  const std::function<std::unique_ptr<Program>()> earlier_shows[] = {MakeRecfill, MakeGlowtype};
  for (const auto& make : earlier_shows) {
    // A new machine per earlier show, so that the second does not start from what the first left
    // behind.
    Machine machine;
    ShowRecorder recorder(machine);
    auto earlier = make();
    ASSERT_EQ(recorder.Run(*earlier).return_code, 0);
    // Without a changed palette, finding the default one afterwards would prove nothing.
    ASSERT_NE(machine.dac().entries(), DefaultPalette());

    auto logoshow = MakeLogoshow();
    const auto run = recorder.Run(*logoshow);
    EXPECT_EQ(run.frames(), 0u) << earlier->Name();
    EXPECT_EQ(machine.dac().entries(), DefaultPalette()) << earlier->Name();
    EXPECT_TRUE(FrameBufferHoldsLogo(machine)) << earlier->Name();
  }
}

}  // namespace
}  // namespace demopack::shows

/*
 * Runs the whole program once on an emulated machine and checks what it showed. An observer, added
 * before the program starts, compares each frame event's buffer with a reference frame and stores
 * the verdicts in the shared Run. The tests then only read that Run, together with the memory,
 * palette and video mode the machine is left with, so they do not depend on each other's order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "art/hypzoom_logo.h"
#include "dos/dos.h"
#include "hypzoom/frame_image.h"
#include "hypzoom/hypzoom.h"
#include "testing/reference_render.h"
#include "hypzoom/render.h"
#include "hypzoom/show.h"
#include "machine/machine.h"

namespace demopack::hypzoom {
namespace {

using testing::FrameImage;
using testing::InDrawnField;

// HYPZOOM is defined by its run of 700 frames: the tests count against that number,
// not against the program's own constant.
constexpr std::size_t kRunFrames = 700;

// What one frame event showed, checked as it arrives against the reference frame of the
// divisor the event should show.
struct EventFacts {
  std::uint64_t number = 0;
  std::uint8_t video_mode = 0;
  bool field_matches = false;  // the field equals the reference frame for its divisor
  bool logo_intact = false;    // bytes 0..29,097 equal the logo
  bool rest_clear = false;     // every other byte outside the field is 0
  DacEntry logo_colours[3];    // entries 253-255
};

// Runs HYPZOOM once, headless, for the whole suite.
class HypzoomRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new Run;
    Machine& m = run_->machine;
    const ProductTable table = BuildProductTable();
    // One divisor more than the run has frames, so that the clamped index 700 below is valid. A
    // surplus event is then still recorded and shows up in the event count, where at() would
    // otherwise throw inside the observer.
    const auto divisors = testing::DivisorSequence(kRunFrames + 1);
    std::map<std::uint16_t, FrameImage> expected;
    // The lambda refers to the local table, divisors and expected images, so the program has to
    // run before this function returns.
    const auto observer = m.AddFrameObserver([&](const FrameEvent& e) {
      const std::uint16_t k = divisors.at(std::min<std::size_t>(e.number, kRunFrames));
      // Reference frames are kept by divisor: the first event with a given k draws one on a
      // cleared image, and later events with that k reuse it. 700 events thus need at most 128
      // reference frames.
      auto [it, fresh] = expected.try_emplace(k);
      if (fresh) reference::RenderFrame(table, k, it->second.view());
      const FrameImage& want = it->second;
      EventFacts f;
      f.number = e.number;
      f.video_mode = e.video_mode;
      // The flags start true and each pixel can only clear them, so one wrong byte anywhere
      // decides the result.
      f.field_matches = f.logo_intact = f.rest_clear = true;
      for (int row = 0; row < vga::kHeight; ++row) {
        for (int column = 0; column < vga::kWidth; ++column) {
          const auto at = static_cast<std::size_t>(row * vga::kWidth + column);
          const std::uint8_t got = e.frame_buffer[at];
          if (InDrawnField(row, column)) {
            f.field_matches = f.field_matches && got == want.bytes[at];
          } else if (at < kLogoBytes) {
            f.logo_intact = f.logo_intact && got == art::hypzoom_logo[at];
          } else {
            f.rest_clear = f.rest_clear && got == 0;
          }
        }
      }
      for (std::size_t i = 0; i < 3; ++i) f.logo_colours[i] = (*e.dac)[253 + i];
      run_->events.push_back(f);
      // These two frames have the same divisor on opposite sides of the peak: event 1 is one step
      // up from 1, and event 253 is 126 steps down from 128, which gives 2.
      if (e.number == 1 || e.number == 253) {
        run_->kept.emplace(e.number,
                           std::vector<std::uint8_t>(e.frame_buffer.begin(), e.frame_buffer.end()));
      }
    });
    auto program = MakeHypzoom();
    run_->name = std::string(program->Name());
    const ExecResult result = run_->dos.Exec(*program, "");
    run_->started = result.started();
    run_->return_code = result.code;
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }

  struct Run {
    Machine machine;
    // Must stay below machine, which its initializer uses; members are built in order of
    // declaration and destroyed in reverse.
    Dos dos{machine};
    std::vector<EventFacts> events;
    std::map<std::uint64_t, std::vector<std::uint8_t>> kept;
    std::string name;
    bool started = false;
    // Starts at -1 so that a code that was never stored cannot pass for the expected 0.
    int return_code = -1;
  };
  static Run* run_;
};

HypzoomRun::Run* HypzoomRun::run_ = nullptr;

TEST_F(HypzoomRun, EndsWithCodeZeroAfterExactly700Frames) {
  EXPECT_EQ(run_->name, "HYPZOOM");
  ASSERT_TRUE(run_->started);
  EXPECT_EQ(run_->return_code, 0);
  EXPECT_EQ(run_->events.size(), kRunFrames);
  EXPECT_EQ(run_->machine.frames_started(), kRunFrames);
  EXPECT_EQ(run_->machine.video_mode(), 0x13);
}

// Event n shows the frame drawn with the n-th divisor: k = 1 first, 128 in event 127,
// 64 last; the logo and the cleared rest of the screen stay as they are.
TEST_F(HypzoomRun, EachEventShowsTheFrameOfItsDivisor) {
  // The observer took its divisors from this same sequence, so a mistake in it could go unnoticed
  // there. The fixed values tie it down: frame 699 is 64 steps past the peak at 635, and 128 - 64
  // = 64.
  const auto divisors = testing::DivisorSequence(kRunFrames);
  ASSERT_EQ(divisors.at(0), 1);
  ASSERT_EQ(divisors.at(127), 128);
  ASSERT_EQ(divisors.at(699), 64);
  ASSERT_EQ(run_->events.size(), kRunFrames);
  for (const auto& f : run_->events) {
    ASSERT_TRUE(f.field_matches) << "event " << f.number << " k " << divisors.at(f.number);
    ASSERT_TRUE(f.logo_intact) << "event " << f.number;
    ASSERT_TRUE(f.rest_clear) << "event " << f.number;
    ASSERT_EQ(f.video_mode, 0x13) << "event " << f.number;
  }
}

TEST_F(HypzoomRun, LogoColoursAreInPlaceFromTheFirstFrame) {
  ASSERT_FALSE(run_->events.empty());
  const auto& first = run_->events.front().logo_colours;
  EXPECT_EQ(first[0], (DacEntry{0, 63, 63}));
  EXPECT_EQ(first[1], (DacEntry{63, 0, 63}));
  EXPECT_EQ(first[2], (DacEntry{63, 63, 63}));
}

TEST_F(HypzoomRun, LastFrameShowsTheLogoOverTheK64Field) {
  const auto fb = run_->machine.memory().View(vga::kFrameBase, vga::kFrameBytes);
  EXPECT_TRUE(std::equal(art::hypzoom_logo.begin(), art::hypzoom_logo.end(), fb.begin()));
  FrameImage k64;
  reference::RenderFrame(BuildProductTable(), 64, k64.view());
  std::copy(art::hypzoom_logo.begin(), art::hypzoom_logo.end(), k64.bytes.begin());
  EXPECT_TRUE(std::equal(fb.begin(), fb.end(), k64.bytes.begin()));
}

TEST_F(HypzoomRun, FramesWithEqualDivisorsAreEqual) {
  // Checked first because at() throws when an event was not kept.
  ASSERT_EQ(run_->kept.count(1), 1u);
  ASSERT_EQ(run_->kept.count(253), 1u);
  EXPECT_EQ(run_->kept.at(1), run_->kept.at(253));  // both k = 2
}

TEST_F(HypzoomRun, PaletteAtTheEnd) {
  const auto& dac = run_->machine.dac().entries();
  const auto greys = GreyCycle();
  for (std::size_t i = 0; i < greys.size(); ++i) {
    const auto level = static_cast<std::uint8_t>(i < 64 ? i : 127 - i);
    EXPECT_EQ(dac[i], (DacEntry{level, level, level})) << "entry " << i;
  }
  // The entries between the 128 greys and the three logo colours, 125 in all, must not be touched
  // by the program.
  for (std::size_t i = 128; i <= 252; ++i) {
    EXPECT_EQ(dac[i], DefaultPalette()[i]) << "entry " << i << " keeps the default";
  }
  EXPECT_EQ(dac[253], (DacEntry{0, 63, 63}));
  EXPECT_EQ(dac[254], (DacEntry{63, 0, 63}));
  EXPECT_EQ(dac[255], (DacEntry{63, 63, 63}));
}

}  // namespace
}  // namespace demopack::hypzoom

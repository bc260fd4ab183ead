// RECFILL and GLOWTYPE run headless from start to exit, checked frame by frame against
// their timelines: which palette entry fades when, what stays black, what the screen
// holds and what a viewer sees.

#include "shows/reveal.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "art/glowtype.h"
#include "art/recfill.h"
#include "screen/screen.h"
#include "shows/shows.h"
#include "tests/shows/show_recording.h"

namespace demopack::shows {
namespace {

using testing::Grey;
using testing::Recording;
using testing::ShowRecorder;

// When each revealed index fades, counting frames from 1. Index c starts its fade in
// frame first_start + stride * (c - first) and reaches 56 fourteen frames later.
struct RevealTimeline {
  int first = 0, last = 0;
  std::size_t first_start = 0;
  std::size_t stride = 0;

  // RECFILL's index 2 starts at 2 + 55 * (2 - 1) = 57. The index must not be below first: the cast
  // would turn a negative difference into a huge number.
  std::size_t FadeStart(int index) const {
    return first_start + stride * static_cast<std::size_t>(index - first);
  }
  // The start frame itself still shows 0 and each later frame adds 4: RECFILL's index 2 has 0 in
  // frame 57, 4 in frame 58 and 4 * 14 = 56 in frame 71. From start + 15 on the level is held,
  // since the formula would go on to 60.
  std::uint8_t LevelAt(std::size_t frame, int index) const {
    // Must come before FadeStart, whose cast needs index >= first; indices outside the range stay
    // black for the whole run.
    if (index < first || index > last) return 0;
    const std::size_t start = FadeStart(index);
    // Guards the unsigned subtraction below, which would wrap for earlier frames.
    if (frame < start) return 0;
    if (frame >= start + 15) return 56;
    return static_cast<std::uint8_t>(4 * (frame - start));
  }
};

struct RevealShow {
  std::string name;
  std::function<std::unique_ptr<Program>()> make;
  const screen::Picture* picture;
  RevealTimeline timeline;
  std::size_t total_frames;
  std::size_t fill_from;  // first frame of the all-index-1 finale; 0: none
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter, where it
// would otherwise dump the struct's bytes.
void PrintTo(const RevealShow& show, std::ostream* os) {
  *os << show.name;
}

// The last block starts at 2 + 55 * 3 = 167 and is lit at 181; the pause runs through 261, and the
// fill takes the remaining 200 frames, 262 to 461.
const RevealShow kRecfill{"RECFILL", MakeRecfill, &art::recfill, {1, 4, 2, 55}, 461, 262};
// The last index starts at 2 + 15 * 200 = 3002 and is lit at 3016, which leaves 20 frames of
// pause. With a stride of 15, a fade starts in the frame after the previous one has reached 56.
const RevealShow kGlowtype{"GLOWTYPE", MakeGlowtype, &art::glowtype, {1, 201, 2, 15}, 3036, 0};

// Any name other than RECFILL gives GLOWTYPE, so a third show needs a branch of its own here.
const RevealShow& ShowNamed(const std::string& name) {
  return name == "RECFILL" ? kRecfill : kGlowtype;
}

// One recorded run per show, shared by the tests (the runs are deterministic).
const Recording& RecordingOf(const RevealShow& show) {
  // Keyed by name, so two shows must not share one. References handed out stay valid when the
  // other show is added, because std::map does not move its elements.
  static std::map<std::string, Recording> runs;
  auto it = runs.find(show.name);
  if (it == runs.end()) {
    Machine machine;
    ShowRecorder recorder(machine);
    auto program = show.make();
    it = runs.emplace(show.name, recorder.Run(*program)).first;
  }
  return it->second;
}

class RevealTest : public ::testing::TestWithParam<RevealShow> {
 protected:
  const RevealShow& show() const { return GetParam(); }
  const Recording& run() const { return RecordingOf(GetParam()); }
};

TEST_P(RevealTest, RunsItsFullLengthInMode13hAndReturnsZero) {
  EXPECT_EQ(run().return_code, 0);
  ASSERT_EQ(run().frames(), show().total_frames);
  for (std::size_t k = 0; k < run().frames(); ++k) {
    ASSERT_EQ(run().event_numbers[k], k) << "frame events must be consecutive";
    ASSERT_EQ(run().modes[k], 0x13) << "frame " << k + 1;
  }
}

// Compares all 256 entries, so indices outside first..last must stay black too, and a fade that
// runs one frame early or late fails at its first step.
TEST_P(RevealTest, EveryPaletteEntryFollowsTheTimelineInEveryFrame) {
  for (std::size_t frame = 1; frame <= run().frames(); ++frame) {
    const Dac& dac = run().palette(frame);
    for (int index = 0; index < 256; ++index) {
      const DacEntry want = Grey(show().timeline.LevelAt(frame, index));
      ASSERT_EQ(dac[static_cast<std::size_t>(index)], want)
          << "frame " << frame << " index " << index << ": got ("
          << int{dac[static_cast<std::size_t>(index)].red} << ","
          << int{dac[static_cast<std::size_t>(index)].green} << ","
          << int{dac[static_cast<std::size_t>(index)].blue} << ")";
    }
  }
}

// The same facts put without the timeline: greys only, rising in steps of at most one
// entry per frame, never past 56, one index at a time and in ascending order.
TEST_P(RevealTest, FadesOneIndexAtATimeAndNeverPast56) {
  const RevealTimeline& t = show().timeline;
  for (std::size_t frame = 1; frame <= run().frames(); ++frame) {
    const Dac& dac = run().palette(frame);
    int partly_lit = 0;
    for (int index = 0; index < 256; ++index) {
      const DacEntry e = dac[static_cast<std::size_t>(index)];
      ASSERT_TRUE(e.red == e.green && e.green == e.blue) << "frame " << frame << " index " << index;
      ASSERT_LE(e.red, 56) << "frame " << frame << " index " << index;
      if (index < t.first || index > t.last) {
        ASSERT_EQ(e, Grey(0)) << "never revealed: frame " << frame << " index " << index;
      }
      if (e.red > 0 && e.red < 56) ++partly_lit;
      // A lit index means its predecessor is already at 56. Checked for each index above first,
      // this chains into ascending order without gaps.
      if (index > t.first && e.red > 0) {
        ASSERT_EQ(dac[static_cast<std::size_t>(index - 1)], Grey(56))
            << "index " << index << " started before index " << index - 1 << " was done, frame "
            << frame;
      }
    }
    ASSERT_LE(partly_lit, 1) << "frame " << frame;
    // Frame 1 has no predecessor; palette(0) would throw from at().
    if (frame == 1) continue;
    const Dac& before = run().palette(frame - 1);
    int changed = 0;
    for (std::size_t i = 0; i < 256; ++i) {
      ASSERT_GE(dac[i].red, before[i].red) << "faded out: frame " << frame << " index " << i;
      if (dac[i] != before[i]) ++changed;
    }
    ASSERT_LE(changed, 1) << "frame " << frame;
  }
  // The checks above would also pass on a palette that never lights up, so the final frame must
  // show the whole range at 56.
  const Dac& last = run().palette(run().frames());
  for (int index = t.first; index <= t.last; ++index) {
    EXPECT_EQ(last[static_cast<std::size_t>(index)], Grey(56)) << "index " << index;
  }
}

TEST_P(RevealTest, FrameBufferHoldsNothingThenThePictureThenTheFill) {
  const auto zeros = std::vector<std::uint8_t>(vga::kFrameBytes, 0);
  const auto ones = std::vector<std::uint8_t>(vga::kFrameBytes, 1);
  const auto picture = std::vector<std::uint8_t>(show().picture->begin(), show().picture->end());
  // RECFILL keeps its picture until 262 - 1 = 261. GLOWTYPE has no fill, so its picture holds to
  // frame 3036 and the last loop below runs zero times.
  const std::size_t picture_until = show().fill_from ? show().fill_from - 1 : run().frames();

  EXPECT_EQ(run().screen(1), zeros) << "the picture is copied as frame 1 ends";
  for (std::size_t frame = 2; frame <= picture_until; ++frame) {
    ASSERT_EQ(run().screen(frame), picture) << "frame " << frame;
  }
  for (std::size_t frame = picture_until + 1; frame <= run().frames(); ++frame) {
    ASSERT_EQ(run().screen(frame), ones) << "frame " << frame;
  }
}

// Joins palette and frame buffer. The expected colours come from the source picture, not from the
// recorded screen, so a wrong pixel shows up as well as a wrong palette entry.
TEST_P(RevealTest, ViewerSeesEachPixelInTheGreyOfItsIndex) {
  const screen::Picture& picture = *show().picture;
  const std::size_t reveal_end = show().fill_from ? show().fill_from - 1 : run().frames();
  const RevealTimeline& t = show().timeline;
  std::vector<std::size_t> frames = {1, 2, 3, t.FadeStart(t.first) + 14, reveal_end};
  // Adds frames in mid-fade, where the level is 4 * 7 = 28. RECFILL steps by 3 / 3 + 1 = 2 and
  // takes indices 2 and 4 (frames 64 and 174); GLOWTYPE steps by 67 and takes 2, 69 and 136.
  for (int index = t.first + 1; index <= t.last; index += (t.last - t.first) / 3 + 1) {
    frames.push_back(t.FadeStart(index) + 7);
  }
  for (const std::size_t frame : frames) {
    const auto visible = run().Visible(frame);
    std::size_t lit = 0;
    for (std::size_t p = 0; p < visible.size(); ++p) {
      // In frame 1 the buffer still holds zeros, so index 0's colour counts and not the picture's.
      const DacEntry want = frame == 1 ? Grey(0) : Grey(t.LevelAt(frame, picture[p]));
      ASSERT_EQ(visible[p], want) << "frame " << frame << " pixel (" << p % 320 << "," << p / 320
                                  << ")";
      if (visible[p] != Grey(0)) ++lit;
    }
    if (frame == reveal_end) {
      EXPECT_GT(lit, 0u) << "the finished picture shows something";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shows, RevealTest, ::testing::Values(kRecfill, kGlowtype),
                         [](const auto& test) { return test.param.name; });

// Single palette facts from the timelines, frame counted from 1.
struct Checkpoint {
  const char* show;
  std::size_t frame;
  int index;
  std::uint8_t level;
};

// The levels are literals, so an error in RevealTimeline::LevelAt cannot hide here. GLOWTYPE's
// index 28, for instance, starts at 2 + 15 * 27 = 407 with level 0 and reaches 56 at 421.
TEST(RevealCheckpoints, EntryShowsTheTimelineLevel) {
  const Checkpoint checkpoints[] = {
      {"RECFILL", 1, 1, 0},        {"RECFILL", 2, 1, 0},        {"RECFILL", 3, 1, 4},
      {"RECFILL", 9, 1, 28},       {"RECFILL", 15, 1, 52},      {"RECFILL", 16, 1, 56},
      {"RECFILL", 56, 1, 56},      {"RECFILL", 56, 2, 0},       {"RECFILL", 57, 2, 0},
      {"RECFILL", 58, 2, 4},       {"RECFILL", 71, 2, 56},      {"RECFILL", 111, 3, 0},
      {"RECFILL", 112, 3, 0},      {"RECFILL", 126, 3, 56},     {"RECFILL", 167, 4, 0},
      {"RECFILL", 168, 4, 4},      {"RECFILL", 180, 4, 52},     {"RECFILL", 181, 4, 56},
      {"RECFILL", 461, 1, 56},     {"RECFILL", 461, 4, 56},     {"RECFILL", 461, 0, 0},
      {"RECFILL", 461, 5, 0},      {"RECFILL", 461, 255, 0},    {"GLOWTYPE", 1, 1, 0},
      {"GLOWTYPE", 2, 1, 0},       {"GLOWTYPE", 16, 1, 56},     {"GLOWTYPE", 16, 2, 0},
      {"GLOWTYPE", 17, 2, 0},      {"GLOWTYPE", 18, 2, 4},      {"GLOWTYPE", 31, 2, 56},
      {"GLOWTYPE", 407, 28, 0},    {"GLOWTYPE", 421, 28, 56},   {"GLOWTYPE", 2762, 185, 0},
      {"GLOWTYPE", 2775, 185, 52}, {"GLOWTYPE", 2776, 185, 56}, {"GLOWTYPE", 2776, 186, 0},
      {"GLOWTYPE", 3001, 200, 56}, {"GLOWTYPE", 3002, 201, 0},  {"GLOWTYPE", 3003, 201, 4},
      {"GLOWTYPE", 3016, 201, 56}, {"GLOWTYPE", 3036, 201, 56}, {"GLOWTYPE", 3036, 202, 0},
      {"GLOWTYPE", 3036, 0, 0},    {"GLOWTYPE", 3036, 255, 0},
  };
  for (const auto& c : checkpoints) {
    const Dac& dac = RecordingOf(ShowNamed(c.show)).palette(c.frame);
    EXPECT_EQ(dac[static_cast<std::size_t>(c.index)], Grey(c.level))
        << c.show << " frame " << c.frame << " index " << c.index;
  }
}

// Stretches in which a viewer sees no change at all: pauses, fades of indices that no
// pixel uses, and RECFILL's finale.
struct StillStretch {
  const char* show;
  std::size_t from, to;
  const char* what;
};

TEST(RevealStills, ScreenStandsUnchanged) {
  const StillStretch stills[] = {
      {"RECFILL", 1, 2, "black screen, then the first frame of fade 1"},
      {"RECFILL", 16, 56, "pause after block 1"},
      {"RECFILL", 71, 111, "pause after block 2"},
      {"RECFILL", 126, 166, "pause after block 3"},
      {"RECFILL", 181, 261, "pause after block 4 and closing pause"},
      {"RECFILL", 262, 461, "the whole screen light grey"},
      {"GLOWTYPE", 1, 2, "black screen, then the first frame of fade 1"},
      {"GLOWTYPE", 406, 421, "index 28 has no pixels"},
      {"GLOWTYPE", 466, 481, "index 32 has no pixels"},
      {"GLOWTYPE", 2776, 3036, "finished text through the empty fades and closing pause"},
  };
  for (const auto& s : stills) {
    const Recording& run = RecordingOf(ShowNamed(s.show));
    const auto first = run.Visible(s.from);
    for (std::size_t frame = s.from + 1; frame <= s.to; ++frame) {
      // Compares colours, not indices, so the palette may change as long as no pixel uses the
      // changed entry. GLOWTYPE's index 27 is done at 392 + 14 = 406 and index 28 fades from 407
      // to 421, so that stretch spans a whole unseen fade.
      ASSERT_EQ(run.Visible(frame), first) << s.show << " frame " << frame << ": " << s.what;
    }
  }
}

TEST(RecfillFinale, AllPixelsIndexOneInLightGreyFor200Frames) {
  const Recording& run = RecordingOf(kRecfill);
  ASSERT_EQ(run.frames(), 461u);
  for (std::size_t frame = 262; frame <= 461; ++frame) {
    const auto visible = run.Visible(frame);
    ASSERT_TRUE(
        std::all_of(visible.begin(), visible.end(), [](DacEntry e) { return e == Grey(56); }))
        << "frame " << frame;
  }
  const auto before = run.Visible(261);
  EXPECT_FALSE(std::all_of(before.begin(), before.end(), [](DacEntry e) { return e == Grey(56); }))
      << "the fill itself is what turns the screen grey";
}

// Runs each show on a machine of its own, because RecordingOf keeps only the recording while its
// machine is gone. Nothing on the way out may reset the mode, the palette or the frame buffer.
TEST(RevealExit, LastImageStaysOnTheScreen) {
  for (const RevealShow* show : {&kRecfill, &kGlowtype}) {
    Machine machine;
    ShowRecorder recorder(machine);
    auto program = show->make();
    const Recording run = recorder.Run(*program);
    ASSERT_GT(run.frames(), 0u);
    EXPECT_EQ(machine.video_mode(), 0x13) << show->name;
    EXPECT_EQ(machine.dac().entries(), run.palette(run.frames())) << show->name;
    const auto fb = machine.memory().View(vga::kFrameBase, vga::kFrameBytes);
    EXPECT_TRUE(std::equal(fb.begin(), fb.end(), run.screen(run.frames()).begin())) << show->name;
  }
}

// RECFILL's sequence with a picture of bands, index 3 left out and index 9 (never
// revealed) in use: the missing block still takes its fade and its pause, and index 9
// stays black until the fill covers it.
TEST(RecfillSequence, IndexWithoutPixelsStillTakesItsFadeAndPause) {
  screen::Picture bands{};
  // Both rows are included: band(20, 29, 1) fills ten rows, bytes 6400 to 9599. Rows outside the
  // bands keep index 0, which stays black.
  const auto band = [&](int first_row, int last_row, std::uint8_t index) {
    std::fill(bands.begin() + first_row * vga::kWidth, bands.begin() + (last_row + 1) * vga::kWidth,
              index);
  };
  band(20, 29, 1);
  band(60, 69, 2);
  band(140, 149, 4);
  band(180, 189, 9);

  Machine machine;
  ShowRecorder recorder(machine);
  // Holds the picture by reference, so bands must outlive the program.
  struct Recfill : Program {
    explicit Recfill(const screen::Picture& p) : picture(p) {}
    std::string_view Name() const override { return "RECFILL"; }
    std::string_view Summary() const override { return "RECFILL with a test picture"; }
    void Main(Machine& m, std::uint16_t) override { RunRecfill(m, picture); }
    const screen::Picture& picture;
  } program(bands);
  const Recording run = recorder.Run(program);

  ASSERT_EQ(run.frames(), 461u);
  const auto after_block_2 = run.Visible(71);
  // Covers the pause after block 2, index 3's fade in frames 112 to 126 and the pause after it;
  // the palette changes there, but no pixel uses index 3.
  for (std::size_t frame = 72; frame <= 166; ++frame) {
    ASSERT_EQ(run.Visible(frame), after_block_2) << "frame " << frame;
  }
  EXPECT_NE(run.Visible(168), after_block_2) << "block 4 starts showing in its second frame";
  for (std::size_t frame = 1; frame <= 261; ++frame) {
    const auto visible = run.Visible(frame);
    // Row 185 lies in the band of rows 180 to 189 that holds index 9.
    ASSERT_EQ(visible[185 * vga::kWidth + 160], Grey(0)) << "index 9, frame " << frame;
  }
  // The fill overwrites that 9 with index 1, which has been at 56 since frame 16.
  EXPECT_EQ(run.Visible(262)[185 * vga::kWidth + 160], Grey(56));
}

}  // namespace
}  // namespace demopack::shows

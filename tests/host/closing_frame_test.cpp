// The closing frame: what the display shows when a run ends counts as one more frame
// exactly when it differs from the last frame shown (or from the start picture), and
// the raw capture, the video recorder and the PNG grabber all follow that one rule.

#include "display/closing_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend_support.h"
#include "host/capture_writer.h"
#include "host/recorder.h"
#include "machine/text_console.h"
#include "screen/screen.h"
#include "testing/scratch_folder.h"

namespace demopack::host {
namespace {

struct Case {
  const char* label;
  bool frame_first;                      // a frame event before the change
  std::function<void(Machine&)> set_up;  // before that frame
  std::function<void(Machine&)> change;  // after it, as the run ends
  bool closing;
};

std::vector<Case> Cases() {
  const auto graphics = [](Machine& m) { screen::SetMode13h(m); };
  return {
      {"nothing ran", false, [](Machine&) {}, [](Machine&) {}, false},
      {"drawn without a frame", false, graphics,
       [](Machine& m) { m.memory().Write8(vga::kFrameBase, 5); }, true},
      {"unchanged since the frame", true, graphics, [](Machine&) {}, false},
      {"a pixel after the frame", true, graphics,
       [](Machine& m) { m.memory().Write8(vga::kFrameBase + vga::kFrameBytes - 1, 9); }, true},
      {"only the palette after the frame", true, graphics,
       [](Machine& m) {
         m.dac().entry(0) = DacEntry{1, 0, 0};
       },
       true},
      {"a palette entry no pixel uses", true, graphics,
       [](Machine& m) {
         m.dac().entry(200) = DacEntry{1, 0, 0};
       },
       true},
      {"back to the start picture after the frame", true, graphics,
       [](Machine& m) {
         // Text mode over the memory as it was at power-on: every cell zero.
         m.SetVideoMode(text::kVideoMode | 0x80);
         m.memory().Fill(text::kBase, text::kBytes, 0);
         m.dac().Load(Machine().dac().entries());
       },
       true},
      {"text printed after the frame", true, [](Machine& m) { m.SetVideoMode(text::kVideoMode); },
       [](Machine& m) {
         TextConsole console(m);
         console.Write("MEM");
       },
       true},
  };
}

// Plays a case on `machine`: its set-up, a frame when it has one, then its change.
void Play(const Case& c, Machine& machine) {
  c.set_up(machine);
  if (c.frame_first) machine.AdvanceTo(machine.clock().Now() + timing::kTicksPerFrame);
  c.change(machine);
}

TEST(ClosingFrame, CountsWhenTheDisplayDiffersFromTheLastFrameShown) {
  for (const auto& c : Cases()) {
    Machine machine;
    display::DisplaySnapshot last;
    bool any = false;
    const auto observer = machine.AddFrameObserver([&](const FrameEvent& e) {
      display::CopySnapshot(e, last);
      any = true;
    });
    Play(c, machine);
    const auto closing = display::ClosingFrame(machine, any ? &last : nullptr);
    EXPECT_EQ(closing.has_value(), c.closing) << c.label;
    if (closing) {
      EXPECT_EQ(*closing, display::RenderDisplay(machine)) << c.label;
    }
  }
}

TEST(ClosingFrame, TheCaptureWritesItByTheSameRule) {
  test::ScratchFolder folder;
  for (const auto& c : Cases()) {
    const auto path = folder.File("run.cap").string();
    std::uint64_t events = 0;
    {
      Machine machine;
      CaptureWriter capture(path);
      capture.Attach(machine);
      const auto counter = machine.AddFrameObserver([&](const FrameEvent&) { ++events; });
      Play(c, machine);
      capture.Finish(machine);
    }
    const auto frames = ReadCapture(path);
    ASSERT_EQ(frames.size(), events + (c.closing ? 1 : 0)) << c.label;
    if (c.closing) {
      // The closing frame holds the frame buffer and the DAC as the run left them.
      Machine reference;
      Play(c, reference);
      const auto dac = DacBytes(reference.dac().entries());
      EXPECT_TRUE(std::equal(dac.begin(), dac.end(), frames.back().dac.begin())) << c.label;
      const auto fb = reference.memory().View(vga::kFrameBase, vga::kFrameBytes);
      EXPECT_TRUE(std::equal(fb.begin(), fb.end(), frames.back().pixels.begin())) << c.label;
    }
  }
}

TEST(ClosingFrame, TheRecorderAndTheGrabberCountItByTheSameRule) {
  test::ScratchFolder folder;
  VideoOptions video;
  video.width = 640;
  video.height = 400;
  video.audio = false;
  for (const auto& c : Cases()) {
    Machine machine;
    Recorder recorder(folder.File("run.mkv").string(), video);
    FrameGrabber last;
    FrameGrabber first(std::uint64_t{1});
    recorder.Attach(machine);
    last.Attach(machine);
    first.Attach(machine);
    std::uint64_t events = 0;
    display::DisplaySnapshot shown;
    const auto counter = machine.AddFrameObserver([&](const FrameEvent& e) {
      display::CopySnapshot(e, shown);
      ++events;
    });
    Play(c, machine);
    recorder.Finish(machine);
    last.Finish(machine);
    first.Finish(machine);
    const std::uint64_t frames = events + (c.closing ? 1 : 0);
    EXPECT_EQ(recorder.frames_written(), frames) << c.label;
    EXPECT_EQ(last.frames_seen(), frames) << c.label;
    EXPECT_EQ(first.frames_seen(), frames) << c.label;
    ASSERT_EQ(last.has_frame(), frames > 0) << c.label;
    if (frames == 0) continue;
    // The last frame is the display as the run left it, whether or not it counted.
    EXPECT_EQ(last.Frame(), display::RenderDisplay(machine)) << c.label;
    // The first frame is the first frame event's picture, or the closing one alone.
    if (events == 0) {
      EXPECT_EQ(first.Frame(), display::RenderDisplay(machine)) << c.label;
    } else if (events == 1) {
      display::DisplayFrame expected;
      display::RenderDisplay(shown, expected);
      EXPECT_EQ(first.Frame(), expected) << c.label;
    }
  }
}

TEST(ClosingFrame, EveryWriterComparesItWithTheLastFrameEventNotAnEarlierOne) {
  // Twelve frame events that each differ from the one before, then the display left as
  // the last one showed it, or drawn over once more. Grabbers that keep an early frame
  // count the same frames, so frame numbers mean the same whatever frame is asked for.
  struct Run {
    const char* label;
    bool draw_after;
    std::uint64_t frames;
  };
  test::ScratchFolder folder;
  VideoOptions video;
  video.width = 320;
  video.height = 200;
  video.audio = false;
  for (const Run run : {Run{"ends on a frame", false, 12}, Run{"draws after", true, 13}}) {
    const auto path = folder.File("run.cap").string();
    Machine machine;
    CaptureWriter capture(path);
    Recorder recorder(folder.File("run.mkv").string(), video);
    capture.Attach(machine);
    recorder.Attach(machine);
    std::vector<std::unique_ptr<FrameGrabber>> grabbers;
    for (const std::uint64_t nth : {1, 5, 12, 13}) {
      grabbers.push_back(std::make_unique<FrameGrabber>(nth));
    }
    grabbers.push_back(std::make_unique<FrameGrabber>());
    for (auto& g : grabbers) g->Attach(machine);
    frontend_test::BarShow(machine, 12);
    if (run.draw_after) machine.memory().Fill(vga::kFrameBase + 150 * vga::kWidth, 40, 9);
    capture.Finish(machine);
    recorder.Finish(machine);
    for (auto& g : grabbers) g->Finish(machine);
    EXPECT_EQ(ReadCapture(path).size(), run.frames) << run.label;
    EXPECT_EQ(recorder.frames_written(), run.frames) << run.label;
    for (std::size_t i = 0; i < grabbers.size(); ++i) {
      EXPECT_EQ(grabbers[i]->frames_seen(), run.frames) << run.label << ", grabber " << i;
    }
    EXPECT_EQ(grabbers[3]->has_frame(), run.draw_after) << run.label;
    if (run.draw_after) {
      EXPECT_EQ(grabbers[3]->Frame(), display::RenderDisplay(machine)) << run.label;
    }
    EXPECT_EQ(grabbers.back()->Frame(), display::RenderDisplay(machine)) << run.label;
  }
}

TEST(ClosingFrame, TheBackToStartCaseReallyShowsTheStartPicture) {
  // The case above is only a test of the rule if its display is the start picture.
  for (const auto& c : Cases()) {
    if (std::string(c.label) != "back to the start picture after the frame") continue;
    Machine machine;
    Play(c, machine);
    EXPECT_EQ(display::RenderDisplay(machine), display::StartPicture());
  }
}

}  // namespace
}  // namespace demopack::host

// The closing frame: what the display shows when a run ends counts as one more frame
// exactly when it differs from the last frame shown (or from the start picture), and
// the raw capture follows the same rule as the recorder.

#include "display/closing_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/capture_writer.h"
#include "machine/text_console.h"
#include "screen/screen.h"
#include "testing/scratch_folder.h"

namespace demopack::host {
namespace {

struct Case {
  const char* label;
  bool frame_first;                         // a frame event before the change
  std::function<void(Machine&)> set_up;     // before that frame
  std::function<void(Machine&)> change;     // after it, as the run ends
  bool closing;
};

std::vector<Case> Cases() {
  const auto graphics = [](Machine& m) { screen::SetMode13h(m); };
  return {
      {"nothing ran", false, [](Machine&) {}, [](Machine&) {}, false},
      {"drawn without a frame", false, graphics, [](Machine& m) { m.memory().Write8(vga::kFrameBase, 5); },
       true},
      {"unchanged since the frame", true, graphics, [](Machine&) {}, false},
      {"a pixel after the frame", true, graphics,
       [](Machine& m) { m.memory().Write8(vga::kFrameBase + vga::kFrameBytes - 1, 9); }, true},
      {"only the palette after the frame", true, graphics,
       [](Machine& m) { m.dac().entry(0) = DacEntry{1, 0, 0}; }, true},
      {"a palette entry no pixel uses", true, graphics,
       [](Machine& m) { m.dac().entry(200) = DacEntry{1, 0, 0}; }, true},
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
    DisplaySnapshot last;
    bool any = false;
    const auto observer = machine.AddFrameObserver([&](const FrameEvent& e) {
      CopySnapshot(e, last);
      any = true;
    });
    Play(c, machine);
    const auto closing = ClosingFrame(machine, any ? &last : nullptr);
    EXPECT_EQ(closing.has_value(), c.closing) << c.label;
    if (closing) {
      EXPECT_EQ(*closing, RenderDisplay(machine)) << c.label;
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

}  // namespace
}  // namespace demopack::host

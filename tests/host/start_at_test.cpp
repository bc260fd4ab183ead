// `demopack run --start-at FRAME`: quietly on virtual time to the frame, then on in
// real time with the sound, which goes on from where the run's sound stands there.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/usage_error.h"
#include "display/display_image.h"
#include "driver/virtual_gus.h"
#include "frontend_support.h"
#include "host/recorder.h"
#include "testing/scoped_env.h"
#include "testing/wav_samples.h"

namespace demopack::app {
namespace {

using test::ScopedEnv;

// The same run on virtual time, as `record --frame N` sees it.
display::DisplayFrame RecordedFrame(const RunOptions& options, std::uint64_t n) {
  Session session(options);
  host::FrameGrabber grabber(n);
  grabber.Attach(session.machine());
  session.RunCommands();
  grabber.Finish(session.machine());
  return grabber.Frame();
}

TEST(StartAt, GoesQuietlyToTheFrameAndOnInRealTimeFromIt) {
  const ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  RunOptions options;
  options.headless = true;
  options.commands = {"HYPZOOM"};  // a new picture every frame, 700 of them
  options.console_out = [](std::string_view) {};
  const auto recorded = RecordedFrame(options, 690);
  const auto before = RecordedFrame(options, 689);
  ASSERT_NE(recorded, before);

  std::uint64_t whole_run = 0;
  {
    Session session(options);
    session.RunCommands();
    whole_run = session.machine().frames_started();
  }
  options.start_at = "690";
  std::uint64_t events = 0;
  display::DisplayFrame at_switch;
  // Real time starts once, at frame 690: nothing paced the 689 frames before it.
  std::vector<std::uint64_t> real_time_from;
  options.on_real_time = [&](std::uint64_t frame) { real_time_from.push_back(frame); };
  Registration observer;
  ASSERT_EQ(app::Run(options,
                [&](Session& session) {
                  observer = session.machine().AddFrameObserver([&](const FrameEvent& event) {
                    ++events;
                    if (event.number == 689) at_switch = display::RenderDisplay(event);
                  });
                }),
            0);
  // The same run, frame for frame: real time takes no machine time.
  EXPECT_EQ(events, whole_run);
  EXPECT_EQ(at_switch, recorded);
  EXPECT_EQ(real_time_from, std::vector<std::uint64_t>{690});
}

TEST(StartAt, TheSoundGoesOnFromWhereTheRunsSoundStands) {
  frontend_test::ScratchFolder folder;
  RunOptions options;
  options.headless = true;
  options.commands = {"SET ORPHEA=2511100,C:\\SOUND", "BRIO C:\\TUNES\\DEMO.MOD", "HOLD 3"};
  options.console_out = [](std::string_view) {};
  options.wav_path = folder.File("whole.wav").string();
  ASSERT_EQ(app::Run(options), 0);
  const auto whole = test::WavSamples(options.wav_path);

  const auto heard_file = folder.File("heard.raw");
  const ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const ScopedEnv path("SDL_DISKAUDIOFILE", heard_file.string());
  options.wav_path.clear();
  options.start_at = "141";  // 2 s in
  Ticks switched_at = 0;
  Registration observer;
  ASSERT_EQ(app::Run(options,
                [&](Session& session) {
                  observer = session.machine().AddFrameObserver([&](const FrameEvent& event) {
                    if (event.number == 140) switched_at = event.at;
                  });
                }),
            0);
  // Before the switch the device stands paused, which SDL's disk driver writes as
  // silence; the tune is not silent at the switch. On a loaded host the run's sound may
  // also come late: the device plays silence meanwhile (a gap) and goes on from the same
  // sample, so what it played, its silence left out, is the run's sound, sample for sample.
  const auto heard = test::SamplesAfter(heard_file, 0);
  const auto from = static_cast<std::size_t>(driver::SampleFramesAt(switched_at)) * 2;
  constexpr std::size_t kCompared = 2 * 8192;
  ASSERT_GT(switched_at, 0u);
  ASSERT_GE(whole.size(), from + kCompared);
  ASSERT_NE(whole[from], 0);
  const auto first = std::find_if(heard.begin(), heard.end(), [](std::int16_t s) { return s != 0; });
  ASSERT_GE(heard.end() - first, static_cast<std::ptrdiff_t>(kCompared));
  EXPECT_EQ((first - heard.begin()) % 2, 0);
  const auto sounding = [](auto begin, auto end) {
    std::vector<std::int16_t> samples;
    std::copy_if(begin, end, std::back_inserter(samples), [](std::int16_t s) { return s != 0; });
    return samples;
  };
  const auto run_from_switch = whole.begin() + static_cast<std::ptrdiff_t>(from);
  const auto expected = sounding(run_from_switch, run_from_switch + kCompared);
  const auto played = sounding(first, heard.end());
  ASSERT_GE(played.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()))
      << "the device's first sound is the run's own from the switch";
}

TEST(StartAt, PastTheEndOfTheRunSaysWhereItEnds) {
  const ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  struct Case {
    std::vector<std::string> commands;
    std::string start_at;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{"LOGOSHOW"}, "2", 1, "demopack: --start-at 2: the run ends before it, at frame 1\n"},
      {{"@SET A=1"}, "1", 1, "demopack: --start-at 1: the run ends before it, at frame 0\n"},
      {{"LOGOSHOW"}, "1", 0, ""},  // the closing frame is the run's first
      {{"LOGOSHOW"}, "0.5s", 1, "demopack: --start-at 0.5s: the run ends before it, at frame 1\n"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.headless = true;
    options.commands = c.commands;
    options.console_out = [](std::string_view) {};
    options.start_at = c.start_at;
    testing::internal::CaptureStderr();
    const int status = app::Run(options);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.commands[0];
    EXPECT_EQ(said, c.said) << c.commands[0];
  }
}

// A time or a program's name is the frame `record --from` takes for it: the run
// switches to real time at that frame's event.
TEST(StartAt, TakesATimeOrAProgramAsRecordFromDoes) {
  const ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  struct Case {
    std::vector<std::string> commands;
    std::string start_at;
    std::uint64_t frame;
  };
  const Case cases[] = {
      {{"RECFILL", "HYPZOOM"}, "HYPZOOM", 462},
      {{"RECFILL", "HYPZOOM"}, "hypzoom", 462},
      {{"LOGOSHOW", "HOLD 2"}, "LOGOSHOW", 1},  // its logo is the first frame
      {{"HYPZOOM"}, "1s", 71},
      {{"HYPZOOM"}, "2.5s", 176},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.headless = true;
    options.commands = c.commands;
    options.console_out = [](std::string_view) {};
    options.start_at = c.start_at;
    std::optional<std::uint64_t> switched;
    options.on_real_time = [&](std::uint64_t frame) { switched = frame; };
    Registration observer;
    ASSERT_EQ(app::Run(options,
                       [&](Session& session) {
                         observer = session.machine().AddFrameObserver([&](const FrameEvent& event) {
                           if (event.number + 1 >= c.frame + 2) session.machine().RequestStop();
                         });
                       }),
              0)
        << c.start_at;
    EXPECT_EQ(switched, c.frame) << c.start_at;
  }
}

TEST(StartAt, AProgramWithNoFrameIsAUsageError) {
  RunOptions options;
  options.headless = true;
  options.commands = {"LOGOSHOW", "HOLD 2"};
  options.console_out = [](std::string_view) {};
  options.start_at = "HOLD";
  try {
    app::Run(options);
    FAIL() << "HOLD has frames";
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "--start-at HOLD: HOLD shows no frame in this run (the programs that do: LOGOSHOW)");
  }
}

}  // namespace
}  // namespace demopack::app

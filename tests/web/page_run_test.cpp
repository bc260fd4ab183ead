// The page's run (web/page_run.h) and its kept checkpoints (web/page_checkpoints.h),
// built natively and driven through their link to the page, against the account of
// the same run that the command reads: the programs' frames, a frame seen after a seek
// and the sound from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/record_command.h"
#include "display/display_image.h"
#include "host/clip_watch.h"
#include "package/checkpoints.h"
#include "package/rig.h"
#include "package/run_inputs.h"
#include "web/page_checkpoints.h"
#include "web/page_run.h"

namespace demopack::web {
namespace {

struct Span {
  std::string name;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

std::ostream& operator<<(std::ostream& out, const Span& span) {
  return out << span.name << " " << span.first << "-" << span.last;
}

std::vector<Span> AccountSpans(const std::vector<std::string>& commands) {
  package::RigOptions options;
  options.commands = commands;
  package::Rig rig(options);
  rig.RunCommands();
  std::vector<Span> spans;
  for (const auto& span : rig.account().programs()) spans.push_back({span.name, span.first_frame, span.last_frame});
  return spans;
}

// The page's timeline: chapters, each up to the next one's first frame.
std::vector<Span> PageSpans(const std::vector<std::string>& commands) {
  PageRunOptions options;
  options.commands = commands;
  const auto survey = SurveyRun(options);
  std::vector<Span> spans;
  for (std::size_t i = 0; i < survey.chapters.size(); ++i) {
    const auto& chapter = survey.chapters[i];
    const auto last = i + 1 < survey.chapters.size() ? survey.chapters[i + 1].first_frame - 1 : survey.frames;
    spans.push_back({chapter.name, chapter.first_frame, last});
  }
  return spans;
}

// `record --from NAME --to NAME`.
Span RecordSpan(const std::vector<std::string>& commands, const std::string& name) {
  app::RecordOptions options;
  options.output = "unused.mkv";
  options.run.commands = commands;
  options.from = name;
  options.to = name;
  const auto clip = app::FindClip(options);
  if (!clip) return {};
  return {name, clip->first, clip->last};
}

struct SpansCase {
  const char* what;
  std::vector<std::string> commands;
  std::vector<Span> spans;  // one per program, the run's frames all told
};

class ProgramSpans : public ::testing::TestWithParam<SpansCase> {};

TEST_P(ProgramSpans, AreTheSameForTheAccountThePageAndRecord) {
  const auto& c = GetParam();
  EXPECT_EQ(AccountSpans(c.commands), c.spans);
  EXPECT_EQ(PageSpans(c.commands), c.spans);
  for (const auto& span : c.spans) EXPECT_EQ(RecordSpan(c.commands, span.name), span);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramSpans,
    ::testing::Values(
        // The logo LOGOSHOW draws and leaves stays LOGOSHOW's while HOLD waits on it.
        SpansCase{"the logo held", {"LOGOSHOW", "HOLD 2"}, {{"LOGOSHOW", 1, 140}}},
        SpansCase{"a text program, then a show", {"HOLD 1", "RECFILL"}, {{"HOLD", 1, 70}, {"RECFILL", 71, 531}}},
        SpansCase{"the shell's text after a show", {"RECFILL", "MEM"}, {{"RECFILL", 1, 461}}},
        // BRIO, resident before the shows, draws no frame of its own.
        SpansCase{"the package",
                  {},
                  {{"RECFILL", 1, 461}, {"GLOWTYPE", 462, 3497}, {"HYPZOOM", 3498, 4197}, {"LOGOSHOW", 4198, 4476}}}),
    [](const auto& param_info) {
      std::string name = param_info.param.what;
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return name;
    });

TEST(ProgramSpans, RecordNamesTheProgramsThatHaveFramesWhenOneHasNone) {
  try {
    RecordSpan({"LOGOSHOW", "HOLD 2"}, "HOLD");
    FAIL() << "HOLD has frames";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "--from HOLD: HOLD shows no frame in this run (the programs that do: LOGOSHOW)");
  }
}

// The page as a test has it: never waits for sound (with `each_frame`, it lets the
// page run once at every frame, as the page's clock does now and then), stops when the
// frame it holds at was shown, and gives the run the visitor's inputs at the waits
// `script` names.
class TestLink : public PageLink {
 public:
  struct Given {
    int wait;
    package::InputKind kind;
    std::uint16_t key = 0;
  };
  void Sound(std::span<const std::int16_t> samples) override { heard.insert(heard.end(), samples.begin(), samples.end()); }
  void Wait() override {
    ++waits;
    released = true;
    for (const auto& given : script) {
      if (given.wait == waits && run != nullptr) run->Post(given.kind, given.key);
    }
  }
  std::uint64_t SoundTarget() override {
    const bool wait = each_frame && !released;
    released = false;
    return wait ? 0 : ~0ull;
  }
  bool StopWanted() override { return stop; }
  void Held(std::uint64_t) override { stop = true; }

  std::vector<std::int16_t> heard;
  int waits = 0;
  bool stop = false;
  bool each_frame = false;
  bool released = false;
  PageRun* run = nullptr;
  std::vector<Given> script;
};

// What `record --from N` records: the frame and the sound from it (host::ClipWatch).
struct Clip {
  std::vector<std::uint8_t> frame;  // DAC and frame buffer, as a capture holds them
  std::vector<std::int16_t> sound;
  std::uint64_t samples_before = 0;
};

Clip ClipFrom(const std::vector<std::string>& commands, std::uint64_t first, std::uint64_t frames) {
  package::RigOptions options;
  options.commands = commands;
  package::Rig rig(options);
  host::ClipWatch watch(host::ClipSpan{first, first + frames - 1});
  Clip clip;
  watch.OnFrame([&](const host::ShownFrame& shown) {
    if (shown.number != first) return;
    const auto dac = DacBytes(*shown.dac);
    clip.frame.assign(dac.begin(), dac.end());
    clip.frame.insert(clip.frame.end(), shown.frame_buffer.begin(), shown.frame_buffer.end());
  });
  watch.OnSound([&](std::span<const std::int16_t> samples) { clip.sound.insert(clip.sound.end(), samples.begin(), samples.end()); });
  watch.Attach(rig.machine());
  watch.Attach(*rig.card());
  rig.RunCommands();
  watch.Finish(rig.machine());
  clip.samples_before = watch.samples_before();
  return clip;
}

constexpr std::uint64_t kSoundFrames = 20;        // frames of sound compared
constexpr std::uint64_t kSampleFrames = 19 * 684;  // less than their sound (frame 1 is short)

void ExpectAsTheClip(const PageRun& run, std::uint64_t frame, const Clip& clip) {
  EXPECT_EQ(clip.samples_before, package::RunAccount::SoundStartOf(frame));
  EXPECT_EQ(run.origin_sample(), clip.samples_before);
  ASSERT_EQ(run.picked_frames().size(), 1u);
  EXPECT_EQ(run.picked_frames()[0].number, frame);
  EXPECT_TRUE(run.picked_frames()[0].bytes == clip.frame) << "frame " << frame;
  const auto& sound = run.recorded_sound();
  ASSERT_EQ(sound.size(), 2 * kSampleFrames);
  ASSERT_GE(clip.sound.size(), sound.size());
  const auto differ = std::mismatch(sound.begin(), sound.end(), clip.sound.begin());
  EXPECT_EQ(differ.first - sound.begin(), static_cast<std::ptrdiff_t>(sound.size()))
      << "the first sample that differs, from frame " << frame;
}

const std::vector<std::string> kTwoShows = {"RECFILL", "HYPZOOM"};  // 1,161 frames

// The two shows on ?clock=virtual, seen from `frame`.
PageRunOptions SeenFrom(std::uint64_t frame) {
  PageRunOptions options;
  options.commands = kTwoShows;
  options.virtual_clock = true;
  options.start_at = frame;
  return options;
}

class PageSeenFrom : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(PageSeenFrom, ShowsTheClipsFrameAndPlaysItsSound) {
  const auto frame = GetParam();
  const auto clip = ClipFrom(kTwoShows, frame, kSoundFrames);
  auto options = SeenFrom(frame);
  options.stop_after = frame + kSoundFrames;
  TestLink link;
  PageRun run(options, link);
  run.PickFrames({frame});
  run.RecordSound(kSampleFrames);
  run.Run();
  ExpectAsTheClip(run, frame, clip);
}

INSTANTIATE_TEST_SUITE_P(Frames, PageSeenFrom, ::testing::Values(1, 2, 462, 1000, 1100));

// A seek served by a kept checkpoint (on a thread of its own here, as the window has
// them): at the checkpoint's own frame and past it.
class PageSeekFromCheckpoint : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(PageSeekFromCheckpoint, ShowsTheClipsFrameAndPlaysItsSound) {
  const auto frame = GetParam();
  const auto clip = ClipFrom(kTwoShows, frame, kSoundFrames);
  PageCheckpoints checkpoints(package::MakeThreadStack);
  checkpoints.Use(SeenFrom(frame));
  while (checkpoints.Work(1000, 1161)) {
  }
  ASSERT_EQ(checkpoints.checkpoints().slots().size(), 1u);
  EXPECT_EQ(checkpoints.checkpoints().slots()[0].run->at(), 1000u);

  TestLink link;
  auto served = checkpoints.Serve(link, frame);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->from, 1000u);
  served->run->PickFrames({frame});
  served->run->RecordSound(kSampleFrames);
  served->run->HoldAt(frame + kSoundFrames);
  while (served->parked->Resume()) {
  }
  EXPECT_EQ(served->parked->failure(), "");
  ExpectAsTheClip(*served->run, frame, clip);
}

INSTANTIATE_TEST_SUITE_P(Frames, PageSeekFromCheckpoint, ::testing::Values(1000, 1001, 1100));

TEST(PageCheckpoints, AnotherRunDropsThemAndSoDoesARestart) {
  PageRunOptions options;
  options.commands = {"RECFILL", "RECFILL", "RECFILL"};
  options.start_at = 5;
  PageCheckpoints checkpoints(package::MakeThreadStack);
  checkpoints.Use(options);
  ASSERT_TRUE(checkpoints.Work(1, 1383));
  ASSERT_EQ(checkpoints.checkpoints().slots().size(), 1u);
  checkpoints.Use(options);  // the same run, seen from another frame: kept
  EXPECT_EQ(checkpoints.checkpoints().drops(), 0);
  options.commands.pop_back();
  checkpoints.Use(options);
  EXPECT_EQ(checkpoints.checkpoints().drops(), 1);
  ASSERT_TRUE(checkpoints.Work(1, 1383));
  options.start_at = 0;
  checkpoints.Use(options);
  EXPECT_EQ(checkpoints.checkpoints().drops(), 2);
}

// On the page's clock a key wait lasts until the visitor presses a key, and the
// machine's frames go on meanwhile; the key reaches the machine at the frame after the
// visitor gave it. On ?clock=virtual and on the way to the frame a run is seen from, a
// key wait ends at once as on a headless run.
TEST(PageKeyWait, LastsUntilTheVisitorsKeyOnThePagesClock) {
  struct Case {
    bool virtual_clock;
    std::uint64_t start_at;
    bool waits;
  };
  for (const auto& c : {Case{false, 0, true}, Case{true, 0, false}, Case{false, 100000, false}}) {
    PageRunOptions options;
    options.commands = {"PAUSE"};
    options.virtual_clock = c.virtual_clock;
    options.start_at = c.start_at;
    options.listen = false;
    TestLink link;
    link.each_frame = true;
    link.script = {{30, package::InputKind::kKey, bios::kEnterKey}};
    PageRun run(options, link);
    link.run = &run;
    EXPECT_EQ(run.Run(), 0);
    if (c.waits) {
      EXPECT_EQ(run.inputs_given(), (std::vector<package::RunInput>{{31, package::InputKind::kKey, bios::kEnterKey}}));
      EXPECT_GE(run.frames_shown(), 31u);
      EXPECT_LE(run.frames_shown(), 33u);
    } else {
      EXPECT_TRUE(run.inputs_given().empty());
      EXPECT_LT(run.frames_shown(), 5u);
    }
  }
}

// What a page run gave its machine, replayed by a headless run (package::InputReplay,
// as `demopack run --headless --input` does), is that run: the same frames, the same
// sound. Skips, key waits that last and keys given while no program waits for one,
// pauses too.
TEST(PageInputs, ReplayedHeadlessAreThePagesRun) {
  using package::InputKind;
  constexpr std::uint64_t kFrames = 420;
  constexpr std::uint64_t kSound = 200 * 684;
  PageRunOptions options;
  options.commands = {"GLOWTYPE", "PAUSE", "LOGOSHOW", "PAUSE", "HOLD 10", "PAUSE", "HOLD 10"};
  options.stop_after = kFrames;
  TestLink link;
  link.each_frame = true;
  link.script = {{40, InputKind::kSkip},    {70, InputKind::kKey, bios::kEnterKey}, {100, InputKind::kKey, 0x1579},
                 {110, InputKind::kPause},  {112, InputKind::kKey, 0x1E61},         {114, InputKind::kResume},
                 {200, InputKind::kSkip},   {260, InputKind::kKey, bios::kEnterKey}};
  PageRun run(options, link);
  link.run = &run;
  std::set<std::uint64_t> all;
  for (std::uint64_t n = 1; n <= kFrames; ++n) all.insert(n);
  run.PickFrames(all);
  run.RecordSound(kSound);
  run.Run();
  // Each input reached the machine a frame on, but the key given while paused.
  const auto& given = run.inputs_given();
  EXPECT_EQ(package::InputLogText(given), package::InputLogText(std::vector<package::RunInput>{
                                              {41, InputKind::kSkip},
                                              {71, InputKind::kKey, bios::kEnterKey},
                                              {101, InputKind::kKey, 0x1579},
                                              {111, InputKind::kPause},
                                              {115, InputKind::kResume},
                                              {201, InputKind::kSkip},
                                              {261, InputKind::kKey, bios::kEnterKey}}));
  EXPECT_EQ(run.frames_shown(), kFrames);

  package::RigOptions rig_options;
  rig_options.commands = options.commands;
  package::Rig rig(rig_options);
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::int16_t> sound;
  auto frames_seen = rig.machine().AddFrameObserver([&](const FrameEvent& event) {
    const auto dac = DacBytes(*event.dac);
    frames.emplace_back(dac.begin(), dac.end());
    frames.back().insert(frames.back().end(), event.frame_buffer.begin(), event.frame_buffer.end());
  });
  auto heard = rig.card()->AddSink([&](std::span<const std::int16_t> samples) {
    sound.insert(sound.end(), samples.begin(), samples.end());
  });
  std::vector<package::RunInput> replayed;
  {
    package::InputReplay replay(rig.machine(), package::ParseInputLog(package::InputLogText(run.InputLog())),
                                [&](const package::RunInput& input) { replayed.push_back(input); });
    rig.RunCommands();
  }
  EXPECT_EQ(replayed, run.InputLog());
  EXPECT_EQ(replayed.back().kind, InputKind::kQuit);
  ASSERT_GE(frames.size(), kFrames - 1);
  ASSERT_GE(run.picked_frames().size(), kFrames);
  for (std::uint64_t n = 0; n + 1 < kFrames; ++n) {
    ASSERT_EQ(run.picked_frames()[n].number, n + 1);
    ASSERT_TRUE(run.picked_frames()[n].bytes == frames[n]) << "frame " << n + 1;
  }
  ASSERT_EQ(run.recorded_sound().size(), 2 * kSound);
  ASSERT_GE(sound.size(), 2 * kSound);
  EXPECT_TRUE(std::equal(run.recorded_sound().begin(), run.recorded_sound().end(), sound.begin()));
}

}  // namespace
}  // namespace demopack::web

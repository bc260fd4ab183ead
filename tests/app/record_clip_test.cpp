// Recordings delivered at 60, 50 and 30 fps, decoded back frame by frame, and clips
// (--from/--to) whose frames and sound are exactly those of the whole run over the
// same span.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/manifest.h"
#include "app/record_command.h"
#include "app/usage_error.h"
#include "host/capture_writer.h"
#include "host/frame_rate_rule.h"
#include "host/palette_yuv.h"
#include "testing/media/media_probe.h"
#include "testing/scratch_dir.h"
#include "testing/wav_samples.h"

namespace demopack {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

app::Manifest ReadManifest(const fs::path& path) {
  return app::ParseManifest(ReadText(path));
}

Dac DacOf(const std::array<std::uint8_t, 768>& bytes) {
  Dac dac{};
  for (std::size_t i = 0; i < 256; ++i) {
    dac[i] = DacEntry{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
  }
  return dac;
}

using test::WavSamples;

class DeliveryRate : public ::testing::TestWithParam<int> {
 protected:
  test::ScratchDir dir_;
};

// Lossless H.264 (crf 0, 4:4:4) at the frame's own size: every decoded pixel must be
// the luma of the source frame the rule names, so a frame off by one shows at once.
TEST_P(DeliveryRate, EachDecodedFrameIsTheSourceFrameTheRuleNames) {
  const int fps = GetParam();
  app::RecordOptions options;
  options.output = dir_.File("rate.mp4").string();
  options.size = "320x200";
  options.quality = 0;
  options.pixel_format = "yuv444p";
  options.fps = fps;
  options.manifest = true;
  options.report_path = dir_.File("left.txt").string();
  options.run.capture_path = dir_.File("run.cap").string();
  options.run.commands = {"HYPZOOM"};
  ASSERT_EQ(app::RunRecordCommand(options), 0);
  const auto captured = host::ReadCapture(options.run.capture_path);
  ASSERT_GT(captured.size(), 600u);

  int wrong_frames = 0, frames_unlike_the_next = 0;
  const auto facts = test::ProbeMedia(options.output, [&](int index, const AVFrame& frame) {
    const auto source = host::SourceFrameOf(static_cast<std::uint64_t>(index), fps);
    ASSERT_LE(source, captured.size());
    const auto& shown = captured[source - 1];
    if (source < captured.size() &&
        (captured[source].pixels != shown.pixels || captured[source].dac != shown.dac)) {
      ++frames_unlike_the_next;
    }
    int wrong = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        const auto pixel = shown.pixels[static_cast<std::size_t>(y) * 320 + x];
        const DacEntry e{shown.dac[pixel * 3u], shown.dac[pixel * 3u + 1],
                         shown.dac[pixel * 3u + 2]};
        wrong +=
            frame.data[0][static_cast<std::ptrdiff_t>(y) * frame.linesize[0] + x] != YuvOf(e).y;
      }
    }
    wrong_frames += wrong != 0;
  });
  const auto expected_frames = host::OutputFramesThrough(captured.size(), fps);
  EXPECT_EQ(facts.video_frames, static_cast<int>(expected_frames));
  EXPECT_EQ(facts.frame_rate.num, fps);
  EXPECT_EQ(facts.frame_rate.den, 1);
  EXPECT_EQ(wrong_frames, 0);
  EXPECT_GT(frames_unlike_the_next, facts.video_frames / 2) << "the run must change often";

  // The sound handed to the encoder is the whole run's; its length and the video's
  // differ by less than one output frame.
  const auto manifest = ReadManifest(app::ManifestPathOf(options.output));
  const double sound = static_cast<double>(manifest.sample_frames) / 48'000.0;
  const double video = static_cast<double>(expected_frames) / fps;
  EXPECT_LT(std::abs(video - sound), 1.0 / fps);
  // The file keeps both: the video's frames last exactly frames / fps, and the decoded
  // sound is the PCM, padded by the encoder to a whole frame of its own (AAC: 1024).
  EXPECT_NEAR(facts.video_duration_seconds, video, 1e-6);
  EXPECT_GE(facts.left.size(), manifest.sample_frames);
  EXPECT_LT(facts.left.size(), manifest.sample_frames + 1024);

  // The report lists exactly the frames no output frame shows.
  std::vector<bool> shown(captured.size() + 1);
  for (std::uint64_t k = 0; k < expected_frames; ++k) shown[host::SourceFrameOf(k, fps)] = true;
  std::string expected_report;
  for (std::size_t n = 1; n <= captured.size(); ++n) {
    if (!shown[n]) expected_report += std::to_string(n) + "\n";
  }
  EXPECT_EQ(ReadText(options.report_path), expected_report);
  EXPECT_EQ(manifest.left_out, captured.size() - expected_frames);
}

INSTANTIATE_TEST_SUITE_P(Rates, DeliveryRate, ::testing::Values(60, 50, 30));

// The whole runs the clip cases cut from, each recorded once with its capture, WAV and
// manifest: RECFILL then HYPZOOM and RECFILL alone, which end on their last frame event,
// and RECFILL then LOGOSHOW, which ends on a closing frame (the logo).
struct WholeRun {
  std::string capture_file;
  std::vector<host::CapturedFrame> captured;
  std::vector<std::int16_t> wav;
  app::Manifest manifest;
};

const std::vector<std::string> kTwoShows = {"RECFILL", "HYPZOOM"};
const std::vector<std::string> kRecfill = {"RECFILL"};
const std::vector<std::string> kLogoLast = {"RECFILL", "LOGOSHOW"};

class Clips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new test::ScratchDir(); }
  static void TearDownTestSuite() {
    delete runs_;
    runs_ = nullptr;
    delete dir_;
  }
  static const WholeRun& Whole(const std::vector<std::string>& commands) {
    if (runs_ == nullptr) runs_ = new std::map<std::vector<std::string>, WholeRun>();
    const auto found = runs_->find(commands);
    if (found != runs_->end()) return found->second;
    const std::string name = "whole" + std::to_string(runs_->size());
    app::RecordOptions whole;
    whole.output = dir_->File(name + ".mp4").string();
    whole.size = "320x200";
    whole.run.capture_path = dir_->File(name + ".cap").string();
    whole.run.wav_path = dir_->File(name + ".wav").string();
    whole.run.commands = commands;
    whole.manifest = true;
    EXPECT_EQ(app::RunRecordCommand(whole), 0);
    WholeRun run{whole.run.capture_path, host::ReadCapture(whole.run.capture_path),
                 WavSamples(whole.run.wav_path),
                 ReadManifest(app::ManifestPathOf(whole.output))};
    return runs_->emplace(commands, std::move(run)).first->second;
  }
  static inline test::ScratchDir* dir_ = nullptr;
  static inline std::map<std::vector<std::string>, WholeRun>* runs_ = nullptr;
};

TEST_F(Clips, TheWholeRunsManifestHashesWhatTheCaptureAndTheWavHold) {
  for (const auto& commands : {kTwoShows, kRecfill, kLogoLast}) {
    SCOPED_TRACE(commands.back() + " last");
    const WholeRun& run = Whole(commands);
    // The recording's run is the run `demopack run` shows: its capture and WAV the same.
    app::RunOptions plain;
    plain.headless = true;
    plain.capture_path = dir_->File("plain.cap").string();
    plain.wav_path = dir_->File("plain.wav").string();
    plain.force = true;
    plain.commands = commands;
    plain.console_out = [](std::string_view) {};
    ASSERT_EQ(app::Run(plain), 0);
    EXPECT_TRUE(ReadText(plain.capture_path) == ReadText(run.capture_file));
    EXPECT_EQ(WavSamples(plain.wav_path), run.wav);
    app::ShownHashes hashes;
    for (const auto& frame : run.captured) hashes.Frame(frame.pixels, DacOf(frame.dac));
    hashes.Sound(run.wav);
    hashes.Finish();
    EXPECT_EQ(run.manifest.frame_hashes, hashes.frames());
    EXPECT_EQ(run.manifest.frames_sha256, hashes.frames_sha256());
    EXPECT_EQ(run.manifest.sound_sha256, hashes.sound_sha256());
    EXPECT_EQ(run.manifest.sample_frames * 2, run.wav.size());
    EXPECT_EQ(run.manifest.first_sample, 0u);
  }
}

struct ClipCase {
  const char* name;
  std::optional<std::string> from, to;
  std::uint64_t first;
  std::uint64_t last;  // 0: the whole run's last frame
  int fps = 0;
  std::vector<std::string> run = kTwoShows;
};

void PrintTo(const ClipCase& c, std::ostream* os) {
  *os << c.name;
}

class ClipSpans : public Clips, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClipSpans, AClipIsTheWholeRunOverTheSameSpan) {
  const ClipCase c = GetParam();
  const WholeRun& run = Whole(c.run);
  const auto& captured = run.captured;
  const auto& wav = run.wav;
  const std::uint64_t last = c.last == 0 ? captured.size() : c.last;
  const auto out = dir_->File(std::string(c.name) + ".mp4");
  app::RecordOptions options;
  options.output = out.string();
  options.size = "320x200";
  options.from = c.from;
  options.to = c.to;
  options.fps = c.fps;
  options.manifest = true;
  options.run.commands = c.run;
  ASSERT_EQ(app::RunRecordCommand(options), 0);
  const auto manifest = ReadManifest(app::ManifestPathOf(out.string()));
  EXPECT_EQ(manifest.clip.first, c.first);
  EXPECT_EQ(manifest.clip.last, last);
  EXPECT_EQ(manifest.clip.run_frames, captured.size());

  // Frames: the whole capture's, hashed the same way, over first..last.
  app::ShownHashes whole;
  for (std::uint64_t n = c.first; n <= last; ++n) {
    const auto& frame = captured[n - 1];
    whole.Frame(frame.pixels, DacOf(frame.dac));
  }
  // Sound: the whole run's WAV from where the clip's begins, as long as the clip's.
  const auto begin = static_cast<std::size_t>(manifest.first_sample) * 2;
  const auto count = static_cast<std::size_t>(manifest.sample_frames) * 2;
  ASSERT_LE(begin + count, wav.size());
  whole.Sound(std::span<const std::int16_t>(wav).subspan(begin, count));
  whole.Finish();
  EXPECT_EQ(manifest.frame_hashes, whole.frames());
  EXPECT_EQ(manifest.frames_sha256, whole.frames_sha256());
  EXPECT_EQ(manifest.sound_sha256, whole.sound_sha256());
  // Each frame's sound (what the card played since the retrace before it) is the
  // whole run's for that frame: the clip's sound begins at the retrace before its
  // first frame and ends at the one after its last.
  const std::vector<std::uint64_t> span_sounds(
      run.manifest.sound_hashes.begin() + static_cast<std::ptrdiff_t>(c.first - 1),
      run.manifest.sound_hashes.begin() + static_cast<std::ptrdiff_t>(last));
  EXPECT_EQ(manifest.sound_hashes, span_sounds);
  if (last == captured.size()) {
    EXPECT_EQ(manifest.sound_tail, run.manifest.sound_tail);
    EXPECT_EQ(manifest.first_sample + manifest.sample_frames, run.manifest.sample_frames);
  }

  const auto facts = test::ProbeMedia(out);
  EXPECT_EQ(facts.video_frames,
            static_cast<int>(host::OutputFramesThrough(last - c.first + 1, c.fps)));
}

// RECFILL then HYPZOOM: RECFILL shows frames 1-461, HYPZOOM 462-1161. RECFILL alone:
// frames 1-461. RECFILL then LOGOSHOW: RECFILL 1-461, and the closing frame 462.
INSTANTIATE_TEST_SUITE_P(
    Spans, ClipSpans,
    ::testing::Values(
        ClipCase{"frames", "200", "260", 200, 260}, ClipCase{"seconds", "3s", "4.5s", 211, 316},
        ClipCase{"program", "HYPZOOM", "hypzoom", 462, 0},
        ClipCase{"first_program", std::nullopt, "RECFILL", 1, 461},
        ClipCase{"one_frame", "1", "1", 1, 1},
        ClipCase{"to_the_end", "1100", std::nullopt, 1100, 0},
        ClipCase{"at_60_fps", "RECFILL", "300", 1, 300, 60},
        ClipCase{"mixed_at_30_fps", "5.25s", "HYPZOOM", 368, 0, 30},
        // At the run's first and last frame and program.
        ClipCase{"to_the_last_frame", std::nullopt, "1161", 1, 0},
        ClipCase{"the_last_frame_alone", "1161", "1161", 1161, 0},
        ClipCase{"to_the_last_program", std::nullopt, "HYPZOOM", 1, 0},
        ClipCase{"the_first_program_to_the_last_frame", "RECFILL", "1161", 1, 0},
        ClipCase{"the_last_program_from_its_last_frame", "1161", "HYPZOOM", 1161, 0},
        ClipCase{"the_first_program_at_its_first_frame", "RECFILL", "1", 1, 1},
        ClipCase{"one_program_by_name", "RECFILL", "RECFILL", 1, 0, 0, kRecfill},
        ClipCase{"one_program_to_its_last_frame", std::nullopt, "461", 1, 0, 0, kRecfill},
        ClipCase{"one_program_from_its_last_frame", "461", std::nullopt, 461, 0, 0, kRecfill},
        ClipCase{"one_program_to_its_end_at_60_fps", "400", "RECFILL", 400, 0, 60, kRecfill},
        ClipCase{"to_the_closing_frame", std::nullopt, "462", 1, 0, 0, kLogoLast},
        ClipCase{"the_closing_frame_alone", "462", std::nullopt, 462, 0, 0, kLogoLast},
        ClipCase{"the_first_program_to_the_closing_frame", "RECFILL", std::nullopt, 1, 0, 0,
                 kLogoLast},
        // The logo LOGOSHOW leaves is the closing frame, and LOGOSHOW's.
        ClipCase{"to_the_program_of_the_closing_frame", std::nullopt, "LOGOSHOW", 1, 0, 0,
                 kLogoLast},
        ClipCase{"the_program_of_the_closing_frame", "LOGOSHOW", "LOGOSHOW", 462, 0, 0, kLogoLast},
        ClipCase{"the_program_before_the_closing_frame", "RECFILL", "RECFILL", 1, 461, 0,
                 kLogoLast}));

// Each frame of a run belongs to one program's clip: the clips --from P --to P gives for
// the programs the run shows follow one another without a gap or an overlap from the
// run's first frame to its last, the closing frame included.
TEST(ProgramClips, TheProgramsClipsTileTheRun) {
  struct Case {
    std::vector<std::string> run;
    std::uint64_t frames;
  };
  for (const Case& c : {Case{kTwoShows, 1161}, Case{kRecfill, 461}, Case{kLogoLast, 462}}) {
    SCOPED_TRACE(c.run.back());
    std::vector<app::ClipFrames> clips;
    for (const auto& program : c.run) {
      app::RecordOptions options;
      options.output = "clip.mp4";
      options.from = program;
      options.to = program;
      options.run.commands = c.run;
      try {
        const auto clip = app::FindClip(options);
        ASSERT_TRUE(clip.has_value());
        EXPECT_EQ(clip->run_frames, c.frames);
        clips.push_back(*clip);
      } catch (const app::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("shows no frame"), std::string::npos) << e.what();
      }
    }
    ASSERT_FALSE(clips.empty());
    std::uint64_t next = 1;
    for (const auto& clip : clips) {
      EXPECT_EQ(clip.first, next);
      next = clip.last + 1;
    }
    EXPECT_EQ(next, c.frames + 1) << "the last frame is no program's";
  }
}

// --report lists the source frames a delivery rate leaves out by their numbers in the
// whole run, with or without --from: the frames of the clip no refresh of the display
// falls on, the clip's frame i (from 1) being the run's frame first + i - 1.
struct ReportCase {
  const char* name;
  std::optional<std::string> from, to;
  int fps;
  std::vector<std::string> run;
  std::uint64_t first, last;          // the clip, in the run
  std::vector<std::uint64_t> begins;  // the report's first lines
  int jobs = 0;                       // stretches side by side; 0: as the command chooses
};

void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.name;
}

class Reports : public ::testing::TestWithParam<ReportCase> {
 protected:
  test::ScratchDir dir_;
};

TEST_P(Reports, TheReportNumbersTheFramesLeftOutAsTheRunDoes) {
  const ReportCase& c = GetParam();
  app::RecordOptions options;
  options.output = dir_.File("clip.mp4").string();
  options.size = "320x200";
  options.from = c.from;
  options.to = c.to;
  options.fps = c.fps;
  options.report_path = dir_.File("left.txt").string();
  options.jobs = c.jobs;
  options.run.commands = c.run;
  ASSERT_EQ(app::RunRecordCommand(options), 0);

  // A display of c.fps Hz refreshes at k / fps s after the clip's start and shows the
  // clip's frame shown then, floor(k / fps * 125875 / 1796) + 1, up to the clip's end.
  const std::uint64_t count = c.last - c.first + 1;
  std::vector<bool> shown(count + 1);
  for (std::uint64_t k = 0;; ++k) {
    const std::uint64_t frame = k * 125875 / (1796 * static_cast<std::uint64_t>(c.fps)) + 1;
    if (frame > count) break;
    shown[frame] = true;
  }
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 1; i <= count; ++i) {
    if (!shown[i]) expected.push_back(c.first + i - 1);
  }
  std::vector<std::uint64_t> listed;
  std::istringstream report(ReadText(options.report_path));
  for (std::string line; std::getline(report, line);) listed.push_back(std::stoull(line));
  EXPECT_EQ(listed, expected);
  ASSERT_GE(listed.size(), c.begins.size());
  EXPECT_EQ(std::vector<std::uint64_t>(
                listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(c.begins.size())),
            c.begins);
}

INSTANTIATE_TEST_SUITE_P(
    LeftOut, Reports,
    ::testing::Values(
        ReportCase{
            "from_frame_100_at_60_fps", "100", "200", 60, kRecfill, 100, 200, {106, 113, 120}},
        ReportCase{
            "from_the_start_at_60_fps", std::nullopt, "200", 60, kRecfill, 1, 200, {7, 14, 21}},
        ReportCase{"from_a_program_at_30_fps", "HYPZOOM", "HYPZOOM", 30, kTwoShows, 462, 1161,
                   {463, 465, 467}},
        ReportCase{
            "from_a_time_at_50_fps", "2s", std::nullopt, 50, kRecfill, 141, 461, {144, 147, 151}},
        ReportCase{"from_frame_100_in_stretches", "100", "200", 60, kRecfill, 100, 200,
                   {106, 113, 120}, 3},
        ReportCase{"from_a_program_in_stretches", "HYPZOOM", std::nullopt, 30, kTwoShows, 462,
                   1161, {463, 465, 467}, 4}));

struct BadClip {
  std::optional<std::string> from, to;
  const char* says;
};

void PrintTo(const BadClip& c, std::ostream* os) {
  *os << c.from.value_or("-") << " .. " << c.to.value_or("-");
}

class BadClips : public ::testing::TestWithParam<BadClip> {
 protected:
  test::ScratchDir dir_;
};

TEST_P(BadClips, ABadPositionIsOneClearLineAndNoFile) {
  const BadClip c = GetParam();
  app::RecordOptions options;
  options.output = dir_.File("clip.mp4").string();
  options.from = c.from;
  options.to = c.to;
  options.run.commands = {"RECFILL", "HYPZOOM"};
  try {
    app::RunRecordCommand(options);
    ADD_FAILURE() << "accepted";
  } catch (const app::UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(options.output));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, BadClips,
    ::testing::Values(
        BadClip{
            "300", "200",
            "--from 300 --to 200: the clip would end at frame 200, before it begins at frame 300"},
        BadClip{"HYPZOOM", "RECFILL", "would end at frame 461, before it begins at frame 462"},
        BadClip{"GLOWTYPE", std::nullopt,
                "--from GLOWTYPE: GLOWTYPE shows no frame in this run (the programs that do: "
                "RECFILL, HYPZOOM)"},
        BadClip{std::nullopt, "1162",
                "--to 1162: frame 1,162 is past the end; the run shows 1,161 frames"},
        BadClip{"99s", std::nullopt, "is past the end"},
        BadClip{"0", std::nullopt, "a frame number (from 1), a time in seconds ending in s"},
        BadClip{"1.5", std::nullopt, "not \"1.5\""}, BadClip{"12.s", std::nullopt, "not \"12.s\""},
        BadClip{std::nullopt, "C:\\X", "not \"C:\\X\""},
        BadClip{"-3", std::nullopt, "not \"-3\""}));

}  // namespace
}  // namespace demopack

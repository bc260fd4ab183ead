// Recordings encoded in stretches side by side (--jobs) against the same recording by
// one encoder: a lossless one decodes to the same frames byte for byte with the same
// timestamps and sound, a lossy one shows the same frames (each close to the one
// encoder's frame, so a frame out of place shows at once) with each stretch beginning
// at a key frame; a recording cut short by Ctrl+C keeps the run's first frames.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/interrupt_watch.h"
#include "app/record_command.h"
#include "app/usage_error.h"
#include "testing/scratch_dir.h"
#include "host/frame_rate_rule.h"
#include "host/recorder.h"
#include "testing/media/media_probe.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace demopack {
namespace {

namespace fs = std::filesystem;

// One decoded frame: its timestamp, whether it is a key frame, and its pixels.
struct Decoded {
  std::int64_t pts = 0;
  bool key = false;
  std::vector<std::uint8_t> pixels;  // every plane's rows, without padding
  std::vector<std::uint8_t> luma;    // the first plane alone
};

struct Decoding {
  test::MediaFacts facts;
  std::vector<Decoded> frames;
};

Decoding Decode(const fs::path& path) {
  Decoding decoding;
  decoding.facts = test::ProbeMedia(path, [&](int, const AVFrame& frame) {
    Decoded decoded;
    decoded.pts = frame.best_effort_timestamp;
    decoded.key = frame.key_frame != 0;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
    for (int plane = 0; plane < 4 && frame.data[plane] != nullptr; ++plane) {
      const int bytes = av_image_get_linesize(format, frame.width, plane);
      const bool chroma = plane == 1 || plane == 2;
      const int rows = chroma && (described->flags & AV_PIX_FMT_FLAG_RGB) == 0
                           ? AV_CEIL_RSHIFT(frame.height, described->log2_chroma_h)
                           : frame.height;
      for (int y = 0; y < rows; ++y) {
        const std::uint8_t* row = frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
        decoded.pixels.insert(decoded.pixels.end(), row, row + bytes);
        if (plane == 0) decoded.luma.insert(decoded.luma.end(), row, row + bytes);
      }
    }
    decoding.frames.push_back(std::move(decoded));
  });
  return decoding;
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
    squares += d * d;
  }
  if (squares == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
}

struct Case {
  const char* name;  // the file's
  std::vector<std::string> commands;
  int jobs;
  int fps = 0;
  const char* from = nullptr;
  const char* to = nullptr;
};

app::RecordOptions Recording(const test::ScratchDir& dir, const Case& c, int jobs,
                             const std::string& prefix) {
  app::RecordOptions options;
  options.output = dir.File(prefix + c.name).string();
  options.run.commands = c.commands;
  options.jobs = jobs;
  options.fps = c.fps;
  if (c.from != nullptr) options.from = c.from;
  if (c.to != nullptr) options.to = c.to;
  const auto container = ContainerForPath(c.name);
  if (container && HoldsLossless(*container)) {
    options.lossless = true;
  } else {
    options.size = "640x400";
  }
  return options;
}

// The output frame (from 0) each stretch of `c` begins with.
std::vector<std::size_t> StretchStarts(const Case& c, std::uint64_t first, std::uint64_t last) {
  std::vector<std::size_t> starts;
  for (const auto source : host::EvenStretches(first, last, static_cast<std::size_t>(c.jobs))) {
    starts.push_back(static_cast<std::size_t>(host::OutputFramesThrough(source - first, c.fps)));
  }
  return starts;
}

TEST(Stretches, ALosslessRecordingInStretchesDecodesToTheOneEncodersFramesByteForByte) {
  const Case cases[] = {
      {"zoom.nut", {"HYPZOOM"}, 3},
      {"zoom60.mkv", {"HYPZOOM"}, 4, 60},
      {"clip.nut", {"RECFILL", "HYPZOOM"}, 2, 0, "300", "1000"},
      {"two.nut", {"RECFILL", "LOGOSHOW"}, 5},  // ends on the closing frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const auto one = Recording(dir, c, 1, "one-");
    const auto stretched = Recording(dir, c, c.jobs, "");
    ASSERT_EQ(app::RunRecordCommand(one), 0);
    ASSERT_EQ(app::RunRecordCommand(stretched), 0);
    const auto want = Decode(one.output);
    const auto got = Decode(stretched.output);
    ASSERT_GT(want.frames.size(), 200u);
    ASSERT_EQ(got.frames.size(), want.frames.size());
    EXPECT_EQ(av_cmp_q(got.facts.video_time_base, want.facts.video_time_base), 0);
    int different = 0, first_different = -1;
    for (std::size_t i = 0; i < want.frames.size(); ++i) {
      const bool same = got.frames[i].pixels == want.frames[i].pixels &&
                        got.frames[i].pts == want.frames[i].pts;
      if (!same && different++ == 0) first_different = static_cast<int>(i);
    }
    EXPECT_EQ(different, 0) << "the first at frame " << first_different;
    EXPECT_FALSE(want.facts.pcm.empty());
    EXPECT_EQ(got.facts.pcm, want.facts.pcm) << "the sound, sample for sample";
  }
}

TEST(Stretches, ALossyRecordingInStretchesShowsTheSameFramesEachStretchFromAKeyFrame) {
  // HYPZOOM's picture changes at every frame: a frame one place off is far from its
  // neighbour (under 30 dB), the same frame encoded by another encoder far closer.
  const Case cases[] = {
      {"zoom.webm", {"HYPZOOM"}, 3},
      {"zoom.mp4", {"HYPZOOM"}, 4},
      {"zoom60.mkv", {"HYPZOOM"}, 3, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const auto one = Recording(dir, c, 1, "one-");
    const auto stretched = Recording(dir, c, c.jobs, "");
    ASSERT_EQ(app::RunRecordCommand(one), 0);
    ASSERT_EQ(app::RunRecordCommand(stretched), 0);
    const auto want = Decode(one.output);
    const auto got = Decode(stretched.output);
    ASSERT_GT(want.frames.size(), 200u);
    ASSERT_EQ(got.frames.size(), want.frames.size());
    double worst = 99;
    int misplaced = 0;
    for (std::size_t i = 0; i < want.frames.size(); ++i) {
      EXPECT_EQ(got.frames[i].pts, want.frames[i].pts) << "frame " << i;
      const double same = Psnr(got.frames[i].luma, want.frames[i].luma);
      worst = std::min(worst, same);
      if (i + 1 < want.frames.size()) {
        misplaced += Psnr(got.frames[i].luma, want.frames[i + 1].luma) >= same;
      }
    }
    EXPECT_GE(worst, 40.0);
    EXPECT_EQ(misplaced, 0) << "frames closer to the next one than to their own";
    const auto clip = app::FindClip(stretched);
    ASSERT_TRUE(clip.has_value());
    for (const auto start : StretchStarts(c, clip->first, clip->last)) {
      ASSERT_LT(start, got.frames.size());
      EXPECT_TRUE(got.frames[start].key) << "stretch at frame " << start;
    }
    EXPECT_EQ(got.facts.left, want.facts.left) << "the sound, encoded once, whole";
  }
}

TEST(Stretches, CtrlCInAStretchedRecordingKeepsTheRunsFirstFramesAsPartial) {
  app::BlockInterruptSignals();  // as main() does
  test::ScratchDir dir;
  const Case c{"cut.nut", {"HYPZOOM", "HOLD 20"}, 3};
  const auto one = Recording(dir, c, 1, "one-");
  ASSERT_EQ(app::RunRecordCommand(one), 0);
  const auto whole = Decode(one.output);
  const auto total = whole.frames.size();
  ASSERT_GT(total, 2000u);

  const auto old = dir.Write(c.name, "a good earlier recording");
  auto stretched = Recording(dir, c, c.jobs, "");
  stretched.run.force = true;
  // Ctrl+C once more than two stretches' worth is encoded: the first stretch has frames.
  bool sent = false;
  stretched.on_progress = [&](std::uint64_t frames) {
    if (!sent && frames > total * 2 / 3 + 10) {
      sent = true;
      ::kill(::getpid(), SIGINT);
    }
  };
  EXPECT_EQ(app::RunRecordCommand(stretched), app::kInterruptedStatus);
  EXPECT_TRUE(sent);
  std::ifstream kept(old);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a good earlier recording");
  const auto partial = dir.File("cut.partial.nut");
  ASSERT_TRUE(fs::exists(partial));
  const auto got = Decode(partial);
  ASSERT_GE(got.frames.size(), 1u);
  ASSERT_LT(got.frames.size(), total) << "the run was not cut short";
  for (std::size_t i = 0; i < got.frames.size(); ++i) {
    ASSERT_EQ(got.frames[i].pixels, whole.frames[i].pixels) << "frame " << i;
    ASSERT_EQ(got.frames[i].pts, whole.frames[i].pts) << "frame " << i;
  }
  // The sound up to the picture's end, the same samples.
  ASSERT_FALSE(got.facts.pcm.empty());
  ASSERT_LE(got.facts.pcm.size(), whole.facts.pcm.size());
  EXPECT_TRUE(std::equal(got.facts.pcm.begin(), got.facts.pcm.end(), whole.facts.pcm.begin()));
  const double picture_seconds = static_cast<double>(got.frames.size()) * 1796 / 125875;
  const double sound_seconds = static_cast<double>(got.facts.pcm.size()) / 2 / 48000;
  EXPECT_NEAR(sound_seconds, picture_seconds, 0.1);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == "one-cut.nut" || name == "cut.nut" || name == "cut.partial.nut") << name;
  }
}

TEST(Stretches, APngHasNoStretches) {
  test::ScratchDir dir;
  app::RecordOptions options;
  options.output = dir.File("a.png").string();
  options.run.commands = {"LOGOSHOW"};
  options.jobs = 2;
  try {
    app::RunRecordCommand(options);
    ADD_FAILURE() << "accepted";
  } catch (const app::UsageError& e) {
    EXPECT_STREQ(e.what(), "--jobs: only for a video output");
  }
  EXPECT_FALSE(fs::exists(options.output));
}

// What a command prints on standard error (its standard output thrown away); "(cannot
// run ...)" when it cannot run at all.
std::string ErrorsOf(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1 >/dev/null").c_str(), "r");
  if (pipe == nullptr) return "(cannot run " + command + ")";
  std::string text;
  char buffer[4096];
  while (const auto got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
  const int status = ::pclose(pipe);
  if (status != 0) text += "(" + command + ": status " + std::to_string(status) + ")";
  return text;
}

TEST(Stretches, FfmpegAndFfprobeReadEveryContainerJoinedFromStretchesSilently) {
  const Case cases[] = {
      {"zoom.mp4", {"HYPZOOM"}, 3}, {"zoom.mkv", {"HYPZOOM"}, 3},     {"zoom.webm", {"HYPZOOM"}, 3},
      {"zoom.nut", {"HYPZOOM"}, 3}, {"zoom-rgb.mkv", {"HYPZOOM"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    auto options = Recording(dir, c, c.jobs, "");
    if (std::string(c.name) == "zoom.mkv") {  // the lossy Matroska
      options.lossless = false;
      options.size = "640x400";
    }
    ASSERT_EQ(app::RunRecordCommand(options), 0);
    const std::string file = "'" + options.output + "'";
    const auto decoding = [](const std::string& name) {
      return ErrorsOf("ffmpeg -nostdin -v error -i " + name + " -f null -");
    };
    if (options.lossless || std::string(c.name) != "zoom.mkv") {
      EXPECT_EQ(decoding(file), "");
    } else {
      // Matroska keeps milliseconds, and AAC begins 21.3 ms early: ffmpeg's tool, moving
      // the frames by that to 1.495 frames, rounds some of them onto the next one's
      // tick and says so. The file of one encoder gets the same words.
      auto one = options;
      one.jobs = 1;
      one.output = dir.File("one.mkv").string();
      ASSERT_EQ(app::RunRecordCommand(one), 0);
      const std::regex where(R"(\[null @ 0x[0-9a-f]+\] )");  // differs from run to run
      EXPECT_EQ(std::regex_replace(decoding(file), where, ""),
                std::regex_replace(decoding("'" + one.output + "'"), where, ""));
    }
    EXPECT_EQ(ErrorsOf("ffprobe -v error -show_format -show_streams " + file), "");
    // Seekable: a frame from the middle of the last stretch decodes without complaint.
    EXPECT_EQ(ErrorsOf("ffmpeg -nostdin -v error -ss 8 -i " + file + " -frames:v 1 -f null -"), "");
  }
}

}  // namespace
}  // namespace demopack

// Lossless recordings decoded back: every frame's RGB is the capture's frame buffer
// through its DAC (6-bit components widened as WidenDacEntry widens them), the sound is
// the run's PCM sample for sample, the timing and the pixel shape are exact; clips and
// display rates work on them as on any recording, and so does verify.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/manifest.h"
#include "app/record_command.h"
#include "app/usage_error.h"
#include "app/verify_command.h"
#include "host/capture_writer.h"
#include "host/frame_rate_rule.h"
#include "testing/media/media_probe.h"
#include "testing/scratch_dir.h"
#include "testing/wav_samples.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace demopack {
namespace {

namespace fs = std::filesystem;

using test::WavSamples;

// The pixels of a decoded 320x200 frame that differ from `shown` through its DAC; the
// decoder gives planar G, B, R (H.264) or packed B, G, R, 0 (FFV1).
int WrongPixels(const AVFrame& frame, const host::CapturedFrame& shown) {
  if (frame.width != 320 || frame.height != 200) return 320 * 200;
  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::size_t index = shown.pixels[static_cast<std::size_t>(y) * 320 + x];
      const Rgb8 want = WidenDacEntry(
          DacEntry{shown.dac[index * 3], shown.dac[index * 3 + 1], shown.dac[index * 3 + 2]});
      Rgb8 got;
      const auto at = [&](int plane, int offset) {
        return frame.data[plane][static_cast<std::ptrdiff_t>(y) * frame.linesize[plane] + offset];
      };
      if (frame.format == AV_PIX_FMT_GBRP) {
        got = {at(2, x), at(0, x), at(1, x)};
      } else if (frame.format == AV_PIX_FMT_BGR0) {
        got = {at(0, 4 * x + 2), at(0, 4 * x + 1), at(0, 4 * x)};
      } else {
        return 320 * 200;
      }
      wrong += got != want;
    }
  }
  return wrong;
}

// The whole package, as `demopack record demo.nut --lossless --capture ... --wav ...`.
TEST(Lossless, TheWholePackageDecodesToTheCapturesPixelsAndTheRunsSound) {
  test::ScratchDir dir;
  app::RecordOptions options;
  options.output = dir.File("demo.nut").string();
  options.lossless = true;
  options.run.capture_path = dir.File("demo.cap").string();
  options.run.wav_path = dir.File("demo.wav").string();
  ASSERT_EQ(app::RunRecordCommand(options), 0);
  const auto captured = host::ReadCapture(options.run.capture_path);
  ASSERT_GT(captured.size(), 4000u);

  int wrong_frames = 0, first_wrong = -1, late_frames = 0, unlike_the_next = 0;
  const AVRational time_base = test::ProbeMedia(options.output).video_time_base;
  ASSERT_GT(time_base.num, 0);
  const auto facts = test::ProbeMedia(options.output, [&](int index, const AVFrame& frame) {
    ASSERT_LT(static_cast<std::size_t>(index), captured.size());
    const auto& shown = captured[static_cast<std::size_t>(index)];
    if (WrongPixels(frame, shown) != 0) {
      if (first_wrong < 0) first_wrong = index;
      ++wrong_frames;
    }
    // Frame n starts at exactly n * 1796/125875 s in the file's own time base.
    late_frames += static_cast<std::int64_t>(frame.pts) * time_base.num * 125'875 !=
                   static_cast<std::int64_t>(index) * 1796 * time_base.den;
    if (static_cast<std::size_t>(index) + 1 < captured.size()) {
      const auto& next = captured[static_cast<std::size_t>(index) + 1];
      unlike_the_next += next.pixels != shown.pixels || next.dac != shown.dac;
    }
  });
  EXPECT_EQ(facts.video_codec, AV_CODEC_ID_H264);
  EXPECT_EQ(facts.audio_codec, AV_CODEC_ID_FLAC);
  EXPECT_EQ(facts.video_frames, static_cast<int>(captured.size()));
  EXPECT_EQ(wrong_frames, 0) << "the first wrong frame is " << first_wrong + 1;
  EXPECT_GT(unlike_the_next, 1000) << "the package must change often";
  EXPECT_EQ(late_frames, 0) << "time base " << time_base.num << "/" << time_base.den;
  // 320x200 pixels five units wide and six high show 1600x1200: 4:3.
  EXPECT_EQ(facts.sample_aspect_ratio.num, 5);
  EXPECT_EQ(facts.sample_aspect_ratio.den, 6);
  // The sound is the PCM the card played, not a sample more or less.
  EXPECT_EQ(facts.sample_rate, 48'000);
  EXPECT_TRUE(facts.pcm == WavSamples(options.run.wav_path))
      << facts.pcm.size() << " decoded samples";
}

// A clip at a display's rate in Matroska: each decoded frame is the source frame the
// rate's rule names, exactly; the manifest of it verifies.
TEST(Lossless, AClipAtSixtyFramesASecondIsExactAndVerifies) {
  test::ScratchDir dir;
  app::RecordOptions options;
  options.output = dir.File("zoom clip.mkv").string();
  options.lossless = true;
  options.fps = 60;
  options.from = "100";
  options.to = "HYPZOOM";
  options.manifest = true;
  options.arguments = {"record", options.output, "--lossless", "--fps",      "60",      "--from",
                       "100",    "--to",         "HYPZOOM",    "--manifest", "RECFILL", "HYPZOOM"};
  options.run.capture_path = dir.File("run.cap").string();
  options.run.commands = {"RECFILL", "HYPZOOM"};
  ASSERT_EQ(app::RunRecordCommand(options), 0);
  const auto captured = host::ReadCapture(options.run.capture_path);
  const auto manifest = app::ParseManifest([&] {
    std::ifstream in(app::ManifestPathOf(options.output));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }());
  ASSERT_EQ(manifest.clip.first, 100u);
  ASSERT_GT(manifest.clip.count(), 300u);

  int wrong_frames = 0;
  const auto facts = test::ProbeMedia(options.output, [&](int index, const AVFrame& frame) {
    const auto source = 99 + host::SourceFrameOf(static_cast<std::uint64_t>(index), 60);
    ASSERT_LE(source, captured.size());
    wrong_frames += WrongPixels(frame, captured[source - 1]) != 0;
  });
  EXPECT_EQ(facts.video_frames,
            static_cast<int>(host::OutputFramesThrough(manifest.clip.count(), 60)));
  EXPECT_EQ(wrong_frames, 0);
  EXPECT_EQ(facts.frame_rate.num, 60);
  EXPECT_EQ(facts.frame_rate.den, 1);
  EXPECT_EQ(facts.sample_aspect_ratio.num, 5);
  EXPECT_EQ(facts.sample_aspect_ratio.den, 6);
  EXPECT_EQ(facts.pcm.size(), manifest.sample_frames * 2);

  // verify runs the command again from the manifest's arguments and checks the file.
  std::ostringstream out, err;
  EXPECT_EQ(app::RunVerifyCommand(app::ManifestPathOf(options.output), out, err), 0) << err.str();
  EXPECT_NE(out.str().find("verified"), std::string::npos) << out.str();
}

TEST(Lossless, WhatALosslessRecordingCannotBeIsRefusedInOneLine) {
  test::ScratchDir dir;
  struct Case {
    const char* output;
    void (*change)(app::RecordOptions&);
    const char* message;
  };
  const auto lossless = [](app::RecordOptions& o) { o.lossless = true; };
  const Case cases[] = {
      {"a.mp4", lossless,
       "--lossless: MP4 holds no lossless recording; name the file .mkv or .nut"},
      {"a.webm", lossless, "--lossless: WebM holds no lossless recording"},
      {"a.png", lossless, "--lossless: only for a video output"},
      {"a.nut", [](app::RecordOptions&) {}, "a .nut file holds only a lossless recording"},
      {"a.mkv",
       [](app::RecordOptions& o) {
         o.lossless = true;
         o.size = "640x400";
       },
       "--size"},
      {"a.nut",
       [](app::RecordOptions& o) {
         o.lossless = true;
         o.quality = 0;
       },
       "--quality"},
      {"a.mkv",
       [](app::RecordOptions& o) {
         o.lossless = true;
         o.pixel_format = "yuv444p";
       },
       "--pixel-format"},
  };
  for (const auto& c : cases) {
    app::RecordOptions options;
    options.output = dir.File(c.output).string();
    options.run.commands = {"LOGOSHOW"};
    options.run.capture_path = dir.File("never.cap").string();
    c.change(options);
    try {
      app::RunRecordCommand(options);
      ADD_FAILURE() << c.output << ": accepted";
    } catch (const app::UsageError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    EXPECT_FALSE(fs::exists(options.run.capture_path)) << c.output;
    EXPECT_FALSE(fs::exists(options.output)) << c.output;
  }
}

}  // namespace
}  // namespace demopack

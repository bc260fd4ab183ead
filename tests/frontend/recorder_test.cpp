/*
 * Drives a machine through known frames and checks what comes out: a video file read back through
 * ReadMedia, or a single picture kept by a grabber. RecordTextThenShow builds the recordings for
 * the two tests that read a file back, and the counts it returns are what the file is compared
 * with. Recorders and grabbers attach before the first frame wait, so their counts and the tests'
 * own start from the same event.
 */
#include "host/recorder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "frontend_support.h"
#include "machine/text_console.h"
#include "media_reader.h"

namespace demopack::host {
namespace {

using frontend_test::ScratchFolder;
using frontend_test::ToneVoices;

VideoOptions SmallVideo(bool audio = true) {
  VideoOptions o;
  o.width = 320;
  o.height = 240;
  o.audio = audio;
  o.preset = "ultrafast";
  return o;
}

// A run as the record command makes it: virtual time, a card with a tone, a recorder
// on both; a few text frames, then a bar show in mode 13h.
struct RecordedRun {
  // Counted by the run's own observer, independently of the recorder, so a frame the recorder
  // drops or doubles shows up as a difference.
  std::uint64_t frame_events = 0;
  std::uint64_t card_frames = 0;
  std::uint64_t audio_frames = 0;
};

RecordedRun RecordTextThenShow(const std::filesystem::path& path, const VideoOptions& options,
                               int show_frames) {
  Machine machine;
  driver::VirtualGus card(machine, 0x220);
  ToneVoices tone;
  card.SetVoiceSource(&tone);
  Recorder recorder(path.string(), options);
  recorder.Attach(machine);
  // Attaching a card to a recorder made without audio throws std::logic_error, so the silent run
  // must skip this.
  if (options.audio) recorder.Attach(card);
  RecordedRun run;
  machine.AddFrameObserver([&](const FrameEvent&) { ++run.frame_events; });

  TextConsole console(machine);
  console.Write("C:\\>HYPZOOM\r\n");
  for (int i = 0; i < 10; ++i) frontend_test::WaitNextFrame(machine);
  // The show ends by waiting for a frame, so its last row is already in a frame event when the
  // recorder finishes.
  frontend_test::BarShow(machine, show_frames);
  recorder.Finish();
  EXPECT_EQ(recorder.frames_written(), run.frame_events);
  run.card_frames = card.frames_produced();
  run.audio_frames = recorder.audio_frames();
  return run;
}

TEST(Recorder, WritesEveryFrameEventAndTheCardsSoundInStep) {
  ScratchFolder folder;
  const auto path = folder.File("run.mp4");
  const auto run = RecordTextThenShow(path, SmallVideo(), 140);
  // Ten text frames and 140 show frames, each ended by a wait that crosses a retrace start, give
  // at least 150 events.
  ASSERT_GE(run.frame_events, 150u);
  EXPECT_EQ(run.audio_frames, run.card_frames);

  const auto media = frontend_test::ReadMedia(path);
  EXPECT_EQ(media.video_streams, 1);
  EXPECT_EQ(media.audio_streams, 1);
  EXPECT_EQ(media.width, 320);
  EXPECT_EQ(media.height, 240);
  EXPECT_EQ(media.video_packets, static_cast<std::int64_t>(run.frame_events));
  // av_cmp_q compares the values of the fractions, not their terms, and returns 0 when they are
  // equal.
  EXPECT_EQ(av_cmp_q(media.frame_rate, AVRational{125875, 1796}), 0)
      << media.frame_rate.num << "/" << media.frame_rate.den;
  // At 125875/1796, about 70.09 frames a second, 150 frames last about 2.14 s.
  const double video_seconds = static_cast<double>(run.frame_events) * 1796.0 / 125875.0;
  EXPECT_NEAR(media.video_seconds, video_seconds, 1e-3);
  // The sound lasts as long as the machine ran (to within an AAC frame of padding),
  // which is as long as the pictures, give or take the last frame.
  EXPECT_EQ(media.sample_rate, 48000);
  const double audio_seconds = static_cast<double>(media.audio_samples) / 48000.0;
  // The tolerance of 2048 samples is about 43 ms.
  EXPECT_NEAR(audio_seconds, static_cast<double>(run.card_frames) / 48000.0, 2048.0 / 48000.0);
  EXPECT_NEAR(audio_seconds, video_seconds, 0.05);
  // A tone at a third of full scale has an RMS near 0.3 / sqrt(2).
  EXPECT_GT(media.audio_rms, 0.15);
  // The expected RMS is about 0.21: silence falls below the lower bound, and a tone of twice the
  // level, about 0.43, above the upper one.
  EXPECT_LT(media.audio_rms, 0.30);
}

TEST(Recorder, WithoutACardTheVideoHasNoSound) {
  ScratchFolder folder;
  const auto path = folder.File("silent.mp4");
  const auto run = RecordTextThenShow(path, SmallVideo(false), 20);
  const auto media = frontend_test::ReadMedia(path);
  EXPECT_EQ(media.video_streams, 1);
  EXPECT_EQ(media.audio_streams, 0);
  EXPECT_EQ(media.video_packets, static_cast<std::int64_t>(run.frame_events));
}

TEST(Recorder, AttachingACardToASilentRecordingIsRefused) {
  ScratchFolder folder;
  Machine machine;
  driver::VirtualGus card(machine, 0x220);
  Recorder recorder(folder.File("x.mp4").string(), SmallVideo(false));
  EXPECT_THROW(recorder.Attach(card), std::logic_error);
}

TEST(Recorder, FramesAfterFinishAreIgnored) {
  ScratchFolder folder;
  Machine machine;
  Recorder recorder(folder.File("x.mp4").string(), SmallVideo(false));
  recorder.Attach(machine);
  for (int i = 0; i < 3; ++i) frontend_test::WaitNextFrame(machine);
  recorder.Finish();
  // These frames still happen on the machine, but the count must stay at the three written before
  // Finish.
  for (int i = 0; i < 3; ++i) frontend_test::WaitNextFrame(machine);
  EXPECT_EQ(recorder.frames_written(), 3u);
}

TEST(FrameGrabber, KeepsTheNthFrameEvent) {
  Machine machine;
  // Frame numbers count from 1; 0 is refused with std::invalid_argument.
  FrameGrabber grabber(std::uint64_t{5});
  grabber.Attach(machine);
  frontend_test::BarShow(machine, 12);
  ASSERT_TRUE(grabber.has_frame());
  const auto frame = grabber.Frame();
  ASSERT_EQ(frame.width, 320);
  // The show fills one row and then waits for the next frame event: the k-th event
  // shows rows 0 to k-1 filled.
  for (int row = 0; row < 8; ++row) {
    // Column 100 stands for its whole row, since the show fills full rows. Rows 0 to 4 have
    // colours 32 to 36 and rows 5 to 7 are still empty, although the show goes on to fill 12 rows.
    // A grabber that kept the last frame instead would fail at row 5.
    const auto pixel = frame.pixels[static_cast<std::size_t>(row * 320 + 100)];
    EXPECT_EQ(pixel != 0, row < 5) << row;
  }
}

TEST(FrameGrabber, WritesAPngOfTheLastFrameOrSaysTheFrameNeverCame) {
  ScratchFolder folder;
  Machine machine;
  // Without a number the grabber keeps the latest frame, here the fourth; the other one waits for
  // frame 1000, which four waits don't reach.
  FrameGrabber last;
  FrameGrabber far_away(std::uint64_t{1000});
  last.Attach(machine);
  far_away.Attach(machine);
  TextConsole console(machine);
  console.Write("hello");
  for (int i = 0; i < 4; ++i) frontend_test::WaitNextFrame(machine);
  EXPECT_EQ(last.Frame().width, 640);
  last.WritePng(folder.File("last.png"));
  std::ifstream png(folder.File("last.png"), std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  // A PNG file starts with the byte 0x89 followed by the letters PNG, so the comparison skips the
  // first byte.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  EXPECT_FALSE(far_away.has_frame());
  EXPECT_THROW(far_away.Frame(), std::runtime_error);
  EXPECT_THROW(FrameGrabber(std::uint64_t{0}), std::invalid_argument);
}

TEST(VideoSize, ParsesWidthByHeight) {
  EXPECT_EQ(ParseVideoSize("1600x1200").width, 1600);
  EXPECT_EQ(ParseVideoSize("1600x1200").height, 1200);
  EXPECT_EQ(ParseVideoSize("640X480").height, 480);
  // Besides malformed text, the parser must refuse odd widths or heights (1601, 1201), zero and
  // negative sizes, an inner space, a width of 40000 and a third number.
  for (const char* bad : {"", "1600", "x1200", "1600x", "1601x1200", "1600x1201", "0x0", "-2x4",
                          "16 00x1200", "40000x2", "1600x1200x2"}) {
    EXPECT_THROW(ParseVideoSize(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace demopack::host

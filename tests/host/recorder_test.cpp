#include "host/recorder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "frontend_support.h"
#include "machine/text_console.h"
#include "screen/screen.h"
#include "testing/media/media_reader.h"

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
  std::uint64_t frame_events = 0;
  std::uint64_t card_frames = 0;
  std::uint64_t audio_frames = 0;
};

RecordedRun RecordTextThenShow(const std::filesystem::path& path, const VideoOptions& options,
                               int show_frames) {
  Machine machine;
  driver::VirtualGus card(machine, 0x220);
  ToneVoices tone;
  const auto voice = card.AddVoiceSource(&tone);
  Recorder recorder(path.string(), options);
  recorder.Attach(machine);
  if (options.audio) recorder.Attach(card);
  RecordedRun run;
  const auto counter = machine.AddFrameObserver([&](const FrameEvent&) { ++run.frame_events; });

  TextConsole console(machine);
  console.Write("C:\\>HYPZOOM\r\n");
  for (int i = 0; i < 10; ++i) frontend_test::WaitNextFrame(machine);
  frontend_test::BarShow(machine, show_frames);
  recorder.Finish(machine);
  EXPECT_EQ(recorder.frames_written(), run.frame_events);  // nothing changed after the last
  run.card_frames = card.frames_produced();
  run.audio_frames = recorder.audio_frames();
  return run;
}

TEST(Recorder, WritesEveryFrameEventAndTheCardsSoundInStep) {
  ScratchFolder folder;
  const auto path = folder.File("run.mp4");
  const auto run = RecordTextThenShow(path, SmallVideo(), 140);
  ASSERT_GE(run.frame_events, 150u);
  EXPECT_EQ(run.audio_frames, run.card_frames);

  const auto media = frontend_test::ReadMedia(path);
  EXPECT_EQ(media.video_streams, 1);
  EXPECT_EQ(media.audio_streams, 1);
  EXPECT_EQ(media.width, 320);
  EXPECT_EQ(media.height, 240);
  EXPECT_EQ(media.video_packets, static_cast<std::int64_t>(run.frame_events));
  EXPECT_EQ(av_cmp_q(media.frame_rate, AVRational{125875, 1796}), 0)
      << media.frame_rate.num << "/" << media.frame_rate.den;
  const double video_seconds = static_cast<double>(run.frame_events) * 1796.0 / 125875.0;
  EXPECT_NEAR(media.video_seconds, video_seconds, 1e-3);
  // The sound lasts as long as the machine ran (to within an AAC frame of padding),
  // which is as long as the pictures, give or take the last frame.
  EXPECT_EQ(media.sample_rate, 48000);
  const double audio_seconds = static_cast<double>(media.audio_samples) / 48000.0;
  EXPECT_NEAR(audio_seconds, static_cast<double>(run.card_frames) / 48000.0, 2048.0 / 48000.0);
  EXPECT_NEAR(audio_seconds, video_seconds, 0.05);
  // A tone at a third of full scale has an RMS near 0.3 / sqrt(2).
  EXPECT_GT(media.audio_rms, 0.15);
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
  for (int i = 0; i < 3; ++i) frontend_test::WaitNextFrame(machine);
  EXPECT_EQ(recorder.frames_written(), 3u);
}

// Draws a picture in mode 13h and never waits for a retrace, as a program that shows
// its result and exits does.
void DrawAndLeave(Machine& machine, std::uint8_t colour) {
  screen::SetMode13h(machine);
  machine.memory().Fill(vga::kFrameBase + 100 * vga::kWidth, vga::kWidth, colour);
  machine.dac().entry(colour) = DacEntry{63, 20, 0};
}

TEST(Recorder, EndsOnThePictureTheRunLeftOnTheDisplay) {
  ScratchFolder folder;
  const auto path = folder.File("closing.mkv");
  Machine machine;
  Recorder recorder(path.string(), SmallVideo(false));
  FrameGrabber last;
  recorder.Attach(machine);
  last.Attach(machine);
  frontend_test::BarShow(machine, 12);
  DrawAndLeave(machine, 9);  // never reaches a frame event
  recorder.Finish(machine);
  last.Finish(machine);
  EXPECT_EQ(recorder.frames_written(), 13u);
  EXPECT_EQ(last.frames_seen(), 13u);
  EXPECT_EQ(last.Frame().pixels[100 * 320 + 5], 9);
  const auto media = frontend_test::ReadMedia(path);
  EXPECT_EQ(media.video_packets, 13);
}

TEST(Recorder, ARunThatOnlyDrawsIsOneFrameAndAnUntouchedMachineNone) {
  ScratchFolder folder;
  Machine drawn;
  Recorder recorder(folder.File("one.mp4").string(), SmallVideo(false));
  recorder.Attach(drawn);
  DrawAndLeave(drawn, 4);
  recorder.Finish(drawn);
  EXPECT_EQ(recorder.frames_written(), 1u);
  EXPECT_EQ(frontend_test::ReadMedia(folder.File("one.mp4")).video_packets, 1);

  Machine untouched;
  FrameGrabber grabber;
  grabber.Attach(untouched);
  grabber.Finish(untouched);
  EXPECT_EQ(grabber.frames_seen(), 0u);
  EXPECT_FALSE(grabber.has_frame());
}

TEST(Recorder, ARunThatUnwindsLeavesAPlayableFileOfWhatItShowed) {
  // The run ends by an exception (a stop request, a machine fault) before anyone
  // calls Finish: the recorder going out of scope still finishes the file.
  ScratchFolder folder;
  const auto path = folder.File("stopped.mp4");
  Machine machine;
  driver::VirtualGus card(machine, 0x220);
  ToneVoices tone;
  const auto voice = card.AddVoiceSource(&tone);
  try {
    Recorder recorder(path.string(), SmallVideo());
    recorder.Attach(machine);
    recorder.Attach(card);
    frontend_test::BarShow(machine, 40);
    throw MachineStopped{};
  } catch (const MachineStopped&) {
  }
  // The machine and the card go on without the recorder: it left them when it ended.
  frontend_test::BarShow(machine, 5);
  const auto media = frontend_test::ReadMedia(path);
  EXPECT_EQ(media.video_packets, 40);
  EXPECT_EQ(media.audio_streams, 1);
  EXPECT_GT(media.audio_rms, 0.15);
}

TEST(FrameGrabber, KeepsTheNthFrameEvent) {
  Machine machine;
  FrameGrabber grabber(std::uint64_t{5});
  grabber.Attach(machine);
  frontend_test::BarShow(machine, 12);
  ASSERT_TRUE(grabber.has_frame());
  const auto frame = grabber.Frame();
  ASSERT_EQ(frame.width, 320);
  // The show fills one row and then waits for the next frame event: the k-th event
  // shows rows 0 to k-1 filled.
  for (int row = 0; row < 8; ++row) {
    const auto pixel = frame.pixels[static_cast<std::size_t>(row * 320 + 100)];
    EXPECT_EQ(pixel != 0, row < 5) << row;
  }
}

TEST(FrameGrabber, WritesAPngOfTheLastFrameOrSaysTheFrameNeverCame) {
  ScratchFolder folder;
  Machine machine;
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
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  EXPECT_FALSE(far_away.has_frame());
  EXPECT_THROW(far_away.Frame(), std::runtime_error);
  EXPECT_THROW(FrameGrabber(std::uint64_t{0}), std::invalid_argument);
}

TEST(VideoSize, ParsesWidthByHeight) {
  EXPECT_EQ(ParseVideoSize("1600x1200").width, 1600);
  EXPECT_EQ(ParseVideoSize("1600x1200").height, 1200);
  EXPECT_EQ(ParseVideoSize("640X480").height, 480);
  EXPECT_EQ(ParseVideoSize("3840x2880").width, 3840);
  for (const char* bad : {"", "1600", "x1200", "1600x", "1601x1200", "1600x1201", "0x0", "-2x4",
                          "16 00x1200", "40000x2", "1600x1200x2", "3842x2880", "3840x2882"}) {
    EXPECT_THROW(ParseVideoSize(bad), std::invalid_argument) << bad;
  }
  try {
    ParseVideoSize("7680x5760");
    ADD_FAILURE() << "a size above the largest was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("larger than the largest size, 3840x2880"),
              std::string::npos)
        << e.what();
  }
}

TEST(VideoSize, PngsScaleWithSharpPixels) {
  display::DisplayFrame frame;
  frame.width = 2;
  frame.height = 2;
  frame.pixels = {1, 2, 3, 4};
  const auto big = ScaleNearest(frame, {4, 6});
  const std::vector<std::uint8_t> expected = {1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2,
                                              3, 3, 4, 4, 3, 3, 4, 4, 3, 3, 4, 4};
  EXPECT_EQ(big.pixels, expected);
}

}  // namespace
}  // namespace demopack::host

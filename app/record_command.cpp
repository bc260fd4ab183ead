#include "app/record_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "app/command_line.h"
#include "app/interrupt_watch.h"
#include "host/display_image.h"
#include "host/png_writer.h"
#include "host/progress.h"
#include "host/recorder.h"
#include "machine/text_console.h"

namespace demopack::app {

namespace {

constexpr long long kMaxFrameNumber = 1LL << 40;

bool IsPngPath(const std::string& path) {
  auto ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

RunOptions RecordingRun(const RunOptions& run) {
  RunOptions recording = run;
  recording.headless = true;   // no window,
  recording.realtime = false;  // virtual time,
  recording.mute = true;       // no sound device: the card's output goes to the file
  return recording;
}

int RecordPng(const RecordOptions& options) {
  Session session(RecordingRun(options.run), Clock::Mode::kVirtual);
  InterruptWatch interrupts(session.machine());
  host::FrameGrabber grabber(options.frame);
  grabber.Attach(session.machine());
  const int status = session.RunCommands();
  session.Finish();
  if (options.frame) {
    grabber.WritePng(options.output);
  } else {
    // The last frame: what the display shows when the run ends.
    WritePng(options.output, host::RenderDisplay(session.machine()).image());
  }
  return interrupts.interrupted() ? kInterruptedStatus : status;
}

int RecordVideo(const RecordOptions& options) {
  const auto size = host::ParseVideoSize(options.size);
  Session session(RecordingRun(options.run), Clock::Mode::kVirtual);

  VideoOptions video;
  video.width = size.width;
  video.height = size.height;
  video.threads = options.threads;
  video.audio = session.card() != nullptr;
  InterruptWatch interrupts(session.machine());
  host::Recorder recorder(options.output, video);
  recorder.Attach(session.machine());
  if (session.card() != nullptr) recorder.Attach(*session.card());
  host::ProgressBar progress(stderr, options.expected_frames);
  recorder.OnFrame([&progress](std::uint64_t frames) { progress.Update(frames); });

  const int status = session.RunCommands();
  session.Finish();
  recorder.Finish();
  progress.Update(recorder.frames_written());
  progress.Finish();
  return interrupts.interrupted() ? kInterruptedStatus : status;
}

}  // namespace

CLI::App* AddRecordCommand(CLI::App& app, RecordOptions& options,
                           const RunOptionAdder& add_run_options) {
  auto* record = app.add_subcommand(
      "record", "Run programs headless on virtual time and write a video (or one frame as PNG)");
  record->add_option("output", options.output, "Video file (.mp4) or picture (.png) to write")
      ->required()
      ->type_name("OUT.mp4|OUT.png");
  record
      ->add_option("--size", options.size,
                   "Video size, scaled nearest-neighbour (default 1600x1200, 5x6 pixels)")
      ->type_name("WxH");
  record
      ->add_option("--frame", options.frame,
                   "With a .png output: write the N-th frame the display showed (counted from "
                   "1; default: the last one)")
      ->type_name("N")
      ->check(WholeNumber(1, kMaxFrameNumber, "a frame number from 1"));
  record
      ->add_option("--expect-frames", options.expected_frames,
                   "How many frames the run will show, for the progress bar's total")
      ->type_name("N");
  record->add_option("--threads", options.threads, "Encoder threads (default 0: FFmpeg chooses)")
      ->type_name("N")
      ->check(WholeNumber(0, 256, "a number of threads from 0 to 256"));
  add_run_options(*record, options.run);
  record->footer(
      "Examples:\n  demopack record demo.mp4\n"
      "  demopack record shows.mp4 \"BRIO TUNE\" RECFILL GLOWTYPE LOGOSHOW HYPZOOM\n"
      "  demopack record zoom.png --frame 350 HYPZOOM");
  return record;
}

int RunRecordCommand(const RecordOptions& options) {
  if (IsPngPath(options.output)) return RecordPng(options);
  if (options.frame) throw std::invalid_argument("--frame needs a .png output");
  return RecordVideo(options);
}

}  // namespace demopack::app

/*
 * Writes one run of the machine to the file `record` names, picking the path by extension: a PNG
 * needs a single run with a frame grabber, any other name goes to the video path. There a quiet
 * counting run comes first, and its total sizes the progress bar and stops a run without a picture
 * before an output is opened. Both paths settle options and output paths first, attach to the
 * machine before the commands start, and finish the session before the grabber or recorder.
 */
#include "app/record_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "app/command_line.h"
#include "app/interrupt_watch.h"
#include "app/output_paths.h"
#include "app/usage_error.h"
#include "display/display_image.h"
#include "host/png_writer.h"
#include "host/progress.h"
#include "host/recorder.h"
#include "machine/clock.h"

namespace demopack::app {

namespace {

// --size as the user gave it; a bad one is a usage error.
host::VideoSize VideoSizeOption(const std::string& text) {
  try {
    return host::ParseVideoSize(text);
  } catch (const std::invalid_argument& bad) {
    throw UsageError(bad.what());
  }
}

namespace fs = std::filesystem;

// Upper bound for --frame, 2^40. The LL suffix matters: shifting a 32-bit int by 40 would be
// undefined.
constexpr long long kMaxFrameNumber = 1LL << 40;

// The extension with its dot, so "Zoom.PNG" gives ".png" and a name without one gives an empty
// string. The lambda takes unsigned char because a negative char passed to tolower is undefined.
std::string LowerExtension(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Works on a copy, so the caller's options stay as given; drives, keys, tune, card and commands
// carry over unchanged.
RunOptions RecordingRun(const RunOptions& run) {
  RunOptions recording = run;
  recording.headless = true;   // no window,
  recording.realtime = false;  // virtual time,
  recording.mute = true;       // no sound device: the card's output goes to the file
  return recording;
}

// The same run, writing nothing and printing nothing.
RunOptions CountingRun(const RunOptions& run) {
  RunOptions counting = RecordingRun(run);
  // Session checks and writes these itself. If this pass left files behind, the second pass would
  // find them existing and refuse to start without --force.
  counting.capture_path.clear();
  counting.screenshot_path.clear();
  counting.wav_path.clear();
  // An empty function object would make Session fall back to echoing on standard output, so
  // silence needs a callback that does nothing.
  counting.console_out = [](std::string_view) {};
  return counting;
}

// Session repeats this check for the run's own outputs but knows nothing of OUT. Listing OUT with
// them here catches, for example, `--wav` naming the same file as the recording.
void CheckOutputsOf(const RecordOptions& options) {
  auto outputs = OutputsOf(options.run);
  outputs.insert(outputs.begin(), OutputPath{"record", options.output, "the recording"});
  CheckOutputs(outputs, InputsOf(options.run), OutputRulesOf(options.run));
}

// Used in the closing message, after the file is written: a size that can't be read shows as 0
// instead of throwing and turning a finished recording into a failure.
std::uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The cast comes first so that the whole expression is computed in floating point and keeps
// fractions of a second.
double SecondsOf(std::uint64_t frames) {
  return static_cast<double>(frames) * timing::kFrameRateDen / timing::kFrameRateNum;
}

// Callers reach this before an output is opened or after removing an empty one, which keeps the
// message true.
int NothingShown(const RecordOptions& options) {
  std::cerr << "demopack: record: the run showed no picture; nothing was written to "
            << options.output << "\n";
  return 1;
}

// Size and the video-only options are settled before the session exists, so a bad one ends the
// command without running anything.
int RecordPng(const RecordOptions& options) {
  std::optional<host::VideoSize> size;
  if (options.size) size = VideoSizeOption(*options.size);
  if (options.quality) throw UsageError("--quality: only for a video output");
  // Pixel format and threads are plain values with defaults, not optionals, so a default given
  // explicitly, such as `--threads 0`, passes here unnoticed.
  if (options.pixel_format != "yuv420p") {
    throw UsageError("--pixel-format: only for a video output");
  }
  if (options.threads != 0) throw UsageError("--threads: only for a video output");
  CheckOutputsOf(options);

  Session session(RecordingRun(options.run), Clock::Mode::kVirtual);
  InterruptWatch interrupts(session.machine());
  host::FrameGrabber grabber(options.frame);
  // Attached before the commands run, so that frame 1 is the first frame the run shows.
  grabber.Attach(session.machine());
  const int status = session.RunCommands();
  session.Finish();
  grabber.Finish(session.machine());
  // Two cases end here: a run with no frames, and a --frame beyond the end, such as 350 in a run
  // of 200. Without --frame the grabber keeps the last frame, so once frames_seen is above 0
  // options.frame must be set, and dereferencing it below relies on that.
  if (!grabber.has_frame()) {
    if (grabber.frames_seen() == 0) return NothingShown(options);
    std::cerr << "demopack: record: --frame " << *options.frame << ": the run showed only "
              << grabber.frames_seen() << (grabber.frames_seen() == 1 ? " frame" : " frames")
              << "; nothing was written to " << options.output << "\n";
    return 1;
  }
  grabber.WritePng(options.output, size);
  const auto frame = grabber.Frame();
  const int width = size ? size->width : frame.width;
  const int height = size ? size->height : frame.height;
  // Without --frame the last frame was kept, so its number equals the total: "frame 500 of 500".
  std::cerr << "wrote " << options.output << ": frame "
            << options.frame.value_or(grabber.frames_seen()) << " of " << grabber.frames_seen()
            << ", " << width << "x" << height << ", " << host::FormatSize(FileSize(options.output))
            << "\n";
  return interrupts.interrupted() ? kInterruptedStatus : status;
}

// How many frames the run shows, from a quiet pass on virtual time; empty when the
// pass was interrupted.
std::optional<std::uint64_t> CountFrames(const RecordOptions& options) {
  // The commands' status is ignored, since the recording pass runs them again and reports it.
  // Session::Finish isn't called either: this session has no outputs to keep.
  Session session(CountingRun(options.run), Clock::Mode::kVirtual);
  InterruptWatch interrupts(session.machine());
  host::FrameGrabber counter;
  counter.Attach(session.machine());
  session.RunCommands();
  counter.Finish(session.machine());
  if (interrupts.interrupted()) return std::nullopt;
  return counter.frames_seen();
}

int RecordVideo(const RecordOptions& options) {
  const auto container = ContainerForPath(options.output);
  if (!container) {
    throw UsageError("record: " + options.output +
                     ": the name must end in .mp4, .mkv, .webm or .png");
  }
  if (options.frame) throw UsageError("--frame: only for a .png output");
  const auto size = VideoSizeOption(options.size.value_or("1600x1200"));
  VideoOptions video;
  video.width = size.width;
  video.height = size.height;
  video.container = container;
  video.threads = options.threads;
  video.quality = options.quality;
  // The option's check at parse time admits two names, so anything but yuv444p means 4:2:0 here.
  video.chroma = options.pixel_format == "yuv444p" ? ChromaLayout::k444 : ChromaLayout::k420;
  // The parser accepts 0 to 63 without knowing the container, so the tighter limit is applied
  // here: 60 passes for a .webm but is refused for an .mp4, where 51 is the highest.
  if (options.quality) {
    const int highest = *container == Container::kWebm ? 63 : 51;
    if (*options.quality < 0 || *options.quality > highest) {
      throw UsageError("--quality: a value from 0 (best) to " + std::to_string(highest) +
                       " for " + ContainerName(*container) + " files");
    }
  }
  // Has to come before the counting pass, whose options have their output paths cleared and so
  // would not catch a bad one.
  CheckOutputsOf(options);

  const auto total = CountFrames(options);
  if (!total) {
    std::cerr << "demopack: record: interrupted before the recording began; nothing was "
                 "written to "
              << options.output << "\n";
    return kInterruptedStatus;
  }
  if (*total == 0) return NothingShown(options);

  // Declared before the session because the console and frame callbacks hold references to it and
  // must not outlive it.
  host::ProgressBar progress(stderr, *total);
  RunOptions run = RecordingRun(options.run);
  // With the bar and the programs' text on the same terminal, the text goes through the bar so the
  // two don't overwrite each other. If standard output is redirected, it keeps its usual route.
  if (progress.enabled() && isatty(fileno(stdout)) != 0) {
    run.console_out = [&progress](std::string_view text) { progress.Print(text, stdout); };
  }
  Session session(run, Clock::Mode::kVirtual);
  // Under --no-gus there is no card, and a recording without one asks for no audio.
  video.audio = session.card() != nullptr;
  InterruptWatch interrupts(session.machine());
  // Declared after the session, so it is destroyed first, while the machine and card it is
  // attached to still exist.
  host::Recorder recorder(options.output, video);
  recorder.Attach(session.machine());
  if (session.card() != nullptr) recorder.Attach(*session.card());
  recorder.OnFrame([&progress](std::uint64_t frames) { progress.Update(frames); });

  int status = 0;
  try {
    status = session.RunCommands();
    // Inside the try block, so a failure to write the run's screenshot, capture or WAV also
    // discards the recording.
    session.Finish();
  } catch (...) {
    recorder.Discard();  // the run failed: no recording of it stays
    throw;
  }
  // A recording cut short is kept under a name that says so; the file of the name asked
  // for, if there is one, stays as it was.
  std::string written = options.output;
  if (interrupts.interrupted()) {
    written = recorder.FinishPartial(session.machine()).string();
  } else {
    recorder.Finish(session.machine());
  }
  progress.Finish();
  const auto frames = recorder.frames_written();
  // The counting pass did see frames, but Ctrl+C can come before the first one is recorded. The
  // empty file is removed under whichever name it got, and a failed removal is ignored.
  if (frames == 0) {
    std::error_code ignored;
    fs::remove(written, ignored);
    return interrupts.interrupted() ? kInterruptedStatus : NothingShown(options);
  }
  std::cerr << "wrote " << written << ": " << host::FormatLength(SecondsOf(frames))
            << " (" << frames << (frames == 1 ? " frame" : " frames");
  // Closes the parenthesis opened above with how far the run got, as in "(120 frames of 700,
  // interrupted)".
  if (interrupts.interrupted()) std::cerr << " of " << *total << ", interrupted";
  std::cerr << "), " << host::FormatSize(FileSize(written)) << "\n";
  return interrupts.interrupted() ? kInterruptedStatus : status;
}

}  // namespace

// CLI11 stores parsed values through references to `options`, so that object must stay alive and
// in place until parsing is done.
CLI::App* AddRecordCommand(CLI::App& app, RecordOptions& options,
                           const RunOptionAdder& add_run_options) {
  auto* record = app.add_subcommand(
      "record",
      "Run programs headless on virtual time and write a video (.mp4, .mkv, .webm) or one "
      "frame as a PNG");
  // Registered before the run options so that the first bare word is taken as OUT and the later
  // ones as commands.
  record
      ->add_option("output", options.output,
                   "File to write; its extension picks the format: .mp4 (H.264 + AAC), .mkv "
                   "(H.264 + AAC), .webm (VP9 + Opus) or .png (one frame)")
      ->required()
      ->type_name("OUT");
  record
      ->add_option("--size", options.size,
                   "Picture size, scaled with sharp pixels (video default 1600x1200, 5x6 "
                   "output pixels for each VGA pixel; a PNG keeps the frame's own size "
                   "unless given). Even sides, at most 3840x2880")
      ->type_name("WxH");
  record
      ->add_option("--frame", options.frame,
                   "With a .png output: write the N-th frame the display showed, counted "
                   "from 1 as --capture counts them (default: the last one)")
      ->type_name("N")
      ->check(WholeNumber(1, kMaxFrameNumber, "a frame number from 1"));
  // 63 is the wider of the two codecs' limits; RecordVideo applies the lower one for H.264 once
  // the container is known.
  record
      ->add_option("--quality", options.quality,
                   "The video encoder's constant quality, lower is better: H.264 crf 0-51 "
                   "(default 18), VP9 crf 0-63 (default 24)")
      ->type_name("Q")
      ->check(WholeNumber(0, 63, "a quality from 0 (best) to 63"));
  record
      ->add_option("--pixel-format", options.pixel_format,
                   "yuv420p (default, plays everywhere) or yuv444p (colour edges exact; "
                   "larger files and slower encoding, see docs/export.md)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"yuv420p", "yuv444p"}));
  record
      ->add_option("--threads", options.threads,
                   "Video encoder threads (default 0: " + std::to_string(DefaultEncoderThreads()) +
                       " here; more are faster only on many idle cores and hold about 12 MB each)")
      ->type_name("N")
      ->check(WholeNumber(0, 64, "a number of threads from 0 to 64"));
  add_run_options(*record, options.run);
  record->footer(
      "On a terminal a progress bar shows frames done of the run's total, elapsed time and\n"
      "time left; at the end one line says what was written. Ctrl+C stops the run and\n"
      "keeps what was recorded so far as a playable file named as partial\n"
      "(demo.partial.mp4; status 130), leaving OUT as it was. An existing OUT is replaced\n"
      "only with --force.\n\n"
      "Examples:\n"
      "  demopack record demo.mp4\n"
      "  demopack record shows.webm RECFILL GLOWTYPE LOGOSHOW HYPZOOM\n"
      "  demopack record sharp.mkv --pixel-format yuv444p --quality 12 LOGOSHOW\n"
      "  demopack record zoom.png --frame 350 --size 1280x960 HYPZOOM");
  return record;
}

// Names with an unknown extension, or none, also take the video path, which refuses them with the
// list of accepted endings.
int RunRecordCommand(const RecordOptions& options) {
  if (LowerExtension(options.output) == ".png") return RecordPng(options);
  return RecordVideo(options);
}

}  // namespace demopack::app

/*
 * Carries out the record command, writing one frame as a PNG or a run as a video. A PNG needs a
 * single run; a video needs two, since FindClip first runs the commands quietly to learn how many
 * frames there are and where the clip begins and ends. The recording pass then repeats the run,
 * with one encoder in RecordRun or with a thread and a quiet run for each stretch in
 * RecordInStretches. Either way it leaves a Recording whose file is still pending, or kept as
 * partial after Ctrl+C. Report then gives the file its name together with its report and manifest,
 * and prints the closing line.
 */
#include "app/record_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <thread>
#include <mutex>
#include <exception>
#include <condition_variable>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <variant>

#include "app/command_line.h"
#include "app/interrupt_watch.h"
#include "app/manifest.h"
#include "app/number_text.h"
#include "app/output_paths.h"
#include "app/run_outputs.h"
#include "app/usage_error.h"
#include "display/display_image.h"
#include "host/frame_rate_rule.h"
#include "host/output_file.h"
#include "host/png_writer.h"
#include "host/progress.h"
#include "host/recorder.h"
#include "machine/clock.h"
#include "package/run_account.h"
#include "shell/program_table.h"
#include "version/version.h"


namespace demopack::app {

namespace {

// The highest --quality value of a container's encoder (H.264's crf or VP9's), and the
// range as every message says it.
int HighestQuality(Container container) { return container == Container::kWebm ? 63 : 51; }
// For .mp4 this reads "a quality from 0 (best) to 51". VideoOptionsOf puts it into its error, and
// QualityRanges extends it.
std::string QualityRange(Container container) {
  return "a quality from 0 (best) to " + std::to_string(HighestQuality(container));
}
std::string QualityRanges() {
  // The second half gives just the upper end, because the first half already carries the wording:
  // "a quality from 0 (best) to 51 for H.264 (.mp4, .mkv), to 63 for VP9 (.webm)".
  return QualityRange(Container::kMp4) + " for H.264 (.mp4, .mkv), to " +
         std::to_string(HighestQuality(Container::kWebm)) + " for VP9 (.webm)";
}

// --size as the user gave it; a bad one is a usage error.
host::VideoSize VideoSizeOption(const std::string& text) {
  try {
    return host::ParseVideoSize(text);
  } catch (const std::invalid_argument& bad) {
    // The parser's own text becomes the message. Other kinds of exception pass through unchanged.
    throw UsageError(bad.what());
  }
}

namespace fs = std::filesystem;


// Lets RunRecordCommand recognise "zoom.PNG" as a PNG. The unsigned char parameter matters,
// because std::tolower is undefined for the negative values a plain char may hold.
std::string LowerExtension(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

// The base of each run made here, whether it records or only counts frames. The passes of one
// recording have to show the same frames, so a setting that changes what a run shows must be the
// same in all of them.
RunOptions RecordingRun(const RunOptions& run) {
  RunOptions recording = run;
  recording.headless = true;   // no window,
  recording.realtime = false;  // virtual time,
  recording.mute = true;       // no sound device: the card's output goes to the file
  return recording;
}

// For the runs beside the recorded one: FindClip, FindFrame and the stretches. The commands are
// run several times over for one recording, so the extra runs drop their console text and go
// without the outputs; otherwise these would be produced again by each run.
RunOptions QuietRecordingRun(const RunOptions& run) {
  RunOptions quiet = WithoutOutputs(RecordingRun(run));
  quiet.console_out = [](std::string_view) {};
  return quiet;
}

namespace {

// Checks the recording, the run's own outputs, the manifest and the report as one list.
// CheckOutputs compares each output with those before it, so with the recording first a clash is
// told as "is also the file of the recording". The extensions stay empty here, which skips
// CheckExtension; the recording's name is checked by VideoOptionsOf. The caller must keep the
// result alive until the files are in place.
host::HeldOutputs CheckOutputsOf(const RecordOptions& options) {
  auto outputs = OutputsOf(options.run);
  outputs.insert(outputs.begin(), OutputPath{"record", options.output, "the recording", {}});
  if (options.manifest) {
    outputs.push_back(OutputPath{"--manifest", ManifestPathOf(options.output), "the manifest", {}});
  }
  if (!options.report_path.empty()) {
    outputs.push_back(OutputPath{"--report", options.report_path, "the report", {}});
  }
  return CheckOutputs(outputs, InputsOf(options.run), OutputRulesOf(options.run));
}

// Gives 0 when the size cannot be read, so that a failed lookup does not throw after the file has
// been written.
std::uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The conversion to double comes first, so neither the product nor the division is done in
// integers. At the rate of 125875/1796 that the --fps help names, 4,205 frames are 4,205 x 1796 /
// 125875, about 60.0 seconds.
double SecondsOf(std::uint64_t frames) {
  return static_cast<double>(frames) * timing::kFrameRateDen / timing::kFrameRateNum;
}

// Says that the run was stopped before a frame was recorded (Ctrl+C as it began, or
// before the clip's first frame) and nothing was written; returns the status.
int ReportInterruptedBeforeAFrame(const RecordOptions& options) {
  std::cerr << "demopack: record: interrupted before a frame was recorded; nothing was "
               "written to "
            << options.output << "\n";
  return kInterruptedStatus;
}

// Says that the run showed no picture and nothing was written; returns the status.
int ReportNothingShown(const RecordOptions& options) {
  std::cerr << "demopack: record: the run showed no picture; nothing was written to "
            << options.output << "\n";
  return 1;
}

// A clip position as the run's account reads it; a malformed one is a usage error.
package::RunPosition ParsePosition(const char* option, const std::string& text) {
  if (auto position = package::ParseRunPosition(text)) return *std::move(position);
  throw UsageError(std::string(option) + ": " + std::string(package::kRunPositionForms) + ", not \"" +
                   text + "\"");
}

// Turns a position into a frame number of the finished run, so the account must be complete. A
// program stands for a range of frames: last_frame picks its end, as --to needs, and otherwise its
// beginning, as --from needs. A position the run does not reach is a usage error, although the run
// has already been made.
std::uint64_t ResolvePosition(const char* option, const std::string& text, bool last_frame,
                              const package::RunAccount& account) {
  const auto position = ParsePosition(option, text);
  const auto run_frames = account.frames();
  if (const auto* frame = std::get_if<package::FramePosition>(&position)) {
    // The run's last frame is still inside: in a run of 500 frames 500 is accepted and 501 is
    // refused.
    if (frame->frame > run_frames) {
      throw UsageError(std::string(option) + " " + text + ": frame " + Grouped(frame->frame) +
                       " is past the end; the run shows " + Grouped(run_frames) +
                       (run_frames == 1 ? " frame" : " frames"));
    }
    return frame->frame;
  }
  // Whatever is not a frame number is taken to be a program here. std::get throws
  // std::bad_variant_access for another alternative, so a new kind of position needs a branch of
  // its own above.
  const auto& name = std::get<package::ProgramPosition>(position).name;
  const auto found = account.FramesOf(name);
  if (!found) {
    // Joins the names with commas for the message. When no program showed a frame the list stays
    // empty and the hint in brackets is left out.
    std::string shown;
    for (const auto& seen : account.ProgramsWithFrames()) shown += (shown.empty() ? "" : ", ") + seen;
    throw UsageError(std::string(option) + " " + text + ": " + name +
                     " shows no frame in this run" +
                     (shown.empty() ? std::string() : " (the programs that do: " + shown + ")"));
  }
  return last_frame ? found->second : found->first;
}

// Needs no FindClip pass: the grabber watches a single run and is asked for its frame afterwards.
// Options that make sense only for a video are refused first, then the output places are checked,
// and only then does the run start.
int RecordPng(const RecordOptions& options) {
  std::optional<host::VideoSize> size;
  if (options.size) size = VideoSizeOption(*options.size);
  if (options.quality) throw UsageError("--quality: only for a video output");
  // The default cannot be told from the same value typed out, so --pixel-format yuv420p passes for
  // a PNG. The same holds for --threads 0 below, while --jobs and --fps accept no 0 from the user.
  if (options.pixel_format != "yuv420p") {
    throw UsageError("--pixel-format: only for a video output");
  }
  if (options.threads != 0) throw UsageError("--threads: only for a video output");
  if (options.jobs != 0) throw UsageError("--jobs: only for a video output");
  if (options.fps != 0) throw UsageError("--fps: only for a video output");
  if (options.from || options.to) {
    throw UsageError(std::string(options.from ? "--from" : "--to") +
                     ": only for a video output (a PNG takes --frame)");
  }
  if (options.manifest) throw UsageError("--manifest: only for a video output");
  if (options.lossless) throw UsageError("--lossless: only for a video output (.mkv or .nut)");
  if (!options.report_path.empty()) throw UsageError("--report: only for a video output");
  // Kept in a named variable so that the checked places stay held until the function returns. As
  // an unused temporary it would let go of them before the run.
  const auto held = CheckOutputsOf(options);

  Session session(RecordingRun(options.run));
  InterruptWatch interrupts(session.machine());
  host::FrameGrabber grabber(options.frame);
  // Attached before the commands run, because frames are counted from the first one shown and a
  // later start would shift the number --frame refers to.
  grabber.Attach(session.rig().account(), session.machine());
  const int status = session.RunCommands();
  session.Finish();
  grabber.Finish(session.machine());
  // The order of the cases matters. An interrupted run may also have shown too few frames or none,
  // and the interruption is the reason to report. The last case dereferences options.frame, so it
  // relies on the grabber having a frame whenever --frame is absent and a picture was shown.
  if (!grabber.has_frame()) {
    if (interrupts.interrupted()) return ReportInterruptedBeforeAFrame(options);
    if (grabber.frames_seen() == 0) return ReportNothingShown(options);
    std::cerr << "demopack: record: --frame " << *options.frame << ": the run showed only "
              << grabber.frames_seen() << (grabber.frames_seen() == 1 ? " frame" : " frames")
              << "; nothing was written to " << options.output << "\n";
    return 1;
  }
  grabber.WritePng(options.output, size);
  const auto frame = grabber.Frame();
  const int width = size ? size->width : frame.width;
  const int height = size ? size->height : frame.height;
  // Without --frame the picture is the last one, so its number is the count of frames seen.
  std::cerr << "wrote " << options.output << ": frame "
            << options.frame.value_or(grabber.frames_seen()) << " of " << grabber.frames_seen()
            << ", " << width << "x" << height << ", " << host::FormatSize(FileSize(options.output))
            << "\n";
  // Ctrl+C after the wanted frame was grabbed still leaves a PNG, but the status tells that the
  // run was cut short.
  return interrupts.interrupted() ? kInterruptedStatus : status;
}

// Writes `text` whole into `output`, which stays pending.
void WriteText(host::OutputFile& output, const std::string& text) {
  std::ofstream out(output.open_path(), std::ios::binary | std::ios::trunc);
  errno = 0;
  out << text;
  // The text may still sit in the stream's buffer. Flushing brings a write error, such as a full
  // disk, to light before the check below instead of in the destructor, which would swallow it.
  out.flush();
  // A stream reports only that it failed, so the reason comes from errno, cleared before the
  // write. EIO stands in when errno was left at 0.
  if (!out) throw host::OutputError(output.final_path(), errno != 0 ? errno : EIO);
}

}  // namespace

// The least length applies to a recording of the whole run. Either of --from and --to alone makes
// it a clip, which may be as short as asked, hence 0.
std::uint64_t LeastFramesOf(const RecordOptions& options) {
  return options.from || options.to ? 0 : host::LeastRunVideoFrames(options.fps);
}

// The number of output frames an uninterrupted recording should have. It is the progress bar's
// total and the "of N" in the closing line of an interrupted one. When the least length is the
// larger value, RecordVideo takes that as the sign that the last picture is held.
std::uint64_t RecordingFramesOf(const RecordOptions& options, const ClipFrames& clip) {
  return std::max(host::OutputFramesThrough(clip.count(), options.fps), LeastFramesOf(options));
}

// Appended to the full name, so demo.mp4 gives demo.mp4.manifest.json and demo.webm beside it gets
// a manifest of its own.
std::string ManifestPathOf(const std::string& output) { return output + ".manifest.json"; }

// Makes the quiet first run and resolves the clip against it, since a program's frames and the
// run's length are known only at its end. The result is empty after Ctrl+C, and a clip with
// run_frames 0 means that no picture was shown; callers must tell the two apart. Frame numbers
// count from 1 and both ends belong to the clip.
std::optional<ClipFrames> FindClip(const RecordOptions& options) {
  // A malformed position is refused before anything runs.
  if (options.from) ParsePosition("--from", *options.from);
  if (options.to) ParsePosition("--to", *options.to);
  Session session(QuietRecordingRun(options.run));
  InterruptWatch interrupts(session.machine());
  session.RunCommands();
  if (interrupts.interrupted()) return std::nullopt;
  const auto& account = session.rig().account();
  ClipFrames clip;
  clip.run_frames = account.frames();
  // Returns before the positions are resolved. Otherwise --from 1 on a run without a picture would
  // be refused as past the end, and the caller could not say that nothing was shown.
  if (clip.run_frames == 0) return clip;
  clip.first = options.from ? ResolvePosition("--from", *options.from, false, account) : 1;
  clip.last = options.to ? ResolvePosition("--to", *options.to, true, account) : clip.run_frames;
  // Equal ends are a clip of one frame. Only a given --to can lead here, which makes the
  // dereference below valid: without it the clip ends at the run's last frame, and no resolved
  // beginning lies after that.
  if (clip.last < clip.first) {
    throw UsageError("--from " + options.from.value_or("1") + " --to " + *options.to +
                     ": the clip would end at frame " + Grouped(clip.last) +
                     ", before it begins at frame " + Grouped(clip.first));
  }
  return clip;
}

// A frame number comes back at once, without a run and without a check against the run's length,
// so the caller must cope with one past the end. A program's name costs a quiet run and gives its
// first frame. The result is empty when that run was interrupted.
std::optional<std::uint64_t> FindFrame(const RunOptions& run, const char* option, const std::string& text) {
  const auto position = ParsePosition(option, text);
  if (const auto* frame = std::get_if<package::FramePosition>(&position)) return frame->frame;
  Session session(QuietRecordingRun(run));
  InterruptWatch interrupts(session.machine());
  session.RunCommands();
  if (interrupts.interrupted()) return std::nullopt;
  return ResolvePosition(option, text, false, session.rig().account());
}

namespace {

// Plan: the encoder's options for what `options` asks, every check of them a usage
// error before anything runs.
VideoOptions VideoOptionsOf(const RecordOptions& options) {
  // Found first because the checks below depend on it: which files hold a lossless recording, and
  // how high the quality may go.
  const auto container = ContainerForPath(options.output);
  if (!container) {
    throw UsageError("record: " + options.output +
                     ": the name must end in .mp4, .mkv, .webm, .nut or .png");
  }
  if (options.frame) throw UsageError("--frame: only for a .png output");
  // A lossless recording fixes size, quality and pixel format, so options for these are refused
  // here instead of being silently ignored.
  if (options.lossless) {
    if (!HoldsLossless(*container)) {
      throw UsageError(std::string("--lossless: ") + ContainerName(*container) +
                       " holds no lossless recording; name the file .mkv or .nut");
    }
    if (options.size) throw UsageError("--size: a lossless recording keeps the frames' own 320x200");
    if (options.quality) throw UsageError("--quality: a lossless recording has no quality to choose");
    if (options.pixel_format != "yuv420p") {
      throw UsageError("--pixel-format: a lossless recording is RGB");
    }
  } else if (*container == Container::kNut) {
    throw UsageError("record: " + options.output +
                     ": a .nut file holds only a lossless recording; add --lossless");
  }
  if (!options.report_path.empty() && options.fps == 0) {
    throw UsageError("--report: lists the frames --fps leaves out, and without --fps none is; "
                     "add --fps N");
  }
  // The command line accepts up to 63, as the container is not looked at there. This check narrows
  // it: --quality 60 passes for a .webm and is refused for an .mp4, whose highest is 51.
  if (options.quality && (*options.quality < 0 || *options.quality > HighestQuality(*container))) {
    throw UsageError("--quality: " + QualityRange(*container) + " for " + ContainerName(*container) +
                     " files, not \"" + std::to_string(*options.quality) + "\"");
  }
  // The default 1600x1200 is 5 times 320 by 6 times 200, so each pixel of the frame becomes a
  // block of whole pixels and the picture comes out 4:3.
  const auto size = options.lossless ? host::VideoSize{320, 200}
                                     : VideoSizeOption(options.size.value_or("1600x1200"));
  VideoOptions video;
  video.width = size.width;
  video.height = size.height;
  video.lossless = options.lossless;
  video.container = container;
  video.threads = options.threads;
  video.quality = options.quality;
  // The option's check lets just two values through, so whatever is not yuv444p is yuv420p here. A
  // third format would need its own case, or it would silently be encoded as 4:2:0.
  video.chroma = options.pixel_format == "yuv444p" ? ChromaLayout::k444 : ChromaLayout::k420;
  // The audio field is not decided here. The recording pass sets it once its session exists and
  // shows whether there is a sound card.
  return video;
}

// What the recording pass left: the file, its frames and what the manifest needs.
struct Recording {
  std::string written;  // the file's name: OUT, or its partial name
  // When set, the file already has its partial name, and neither report nor manifest is written.
  bool interrupted = false;
  int status = 0;  // the run's
  std::uint64_t frames = 0;  // output frames
  std::uint64_t source_frames = 0;
  // Numbers of the source frames that --fps dropped: the lines of the report, and counted in the
  // manifest and the closing line.
  std::vector<std::uint64_t> left_out;
  std::uint64_t samples_before = 0;
  std::uint64_t machine_ticks = 0;
  // The recorder's callbacks hold a plain pointer to this object. Being on the heap it keeps its
  // address when the Recording is moved, and being declared before the recorder it is destroyed
  // after it.
  std::unique_ptr<ShownHashes> hashes;  // with --manifest
  std::unique_ptr<host::Recorder> recorder;  // holding the complete file, pending
};

// The recording pass's session: the run with its own outputs, its console's text kept
// out of the progress bar's way.
RunOptions RecordingPassRun(const RecordOptions& options, host::ProgressBar& progress) {
  RunOptions run = RecordingRun(options.run);
  // The detour through the bar is needed only when both share a terminal. With stdout sent to a
  // file or a pipe the text takes its usual way. The handler refers to the progress bar, so the
  // bar must outlive the session; both callers create it first.
  if (progress.enabled() && isatty(fileno(stdout)) != 0) {
    run.console_out = [&progress](std::string_view text) { progress.Print(text, stdout); };
  }
  return run;
}

void Progressed(const RecordOptions& options, host::ProgressBar& progress, std::uint64_t frames) {
  progress.Update(frames);
  if (options.on_progress) options.on_progress(frames);
}

// Describes which frames of the run go into the file and how they are divided. The recording pass
// makes the whole run again, so the span uses the frame numbers FindClip found.
host::RecordingPlan PlanOf(const RecordOptions& options, const ClipFrames& clip,
                           std::size_t stretches) {
  host::RecordingPlan plan;
  plan.span.first = clip.first;
  // The end is set only when the clip stops early: with a run of 500 frames, --to 300 sets 300,
  // while a clip up to frame 500 leaves the end open.
  if (clip.last < clip.run_frames) plan.span.last = clip.last;
  plan.fps = options.fps;
  plan.least_frames = LeastFramesOf(options);
  // One stretch leaves the list empty. RecordInStretches starts as many threads as the list has
  // entries, so it must not be used with a single stretch.
  if (stretches > 1) plan.stretches = host::EvenStretches(clip.first, clip.last, stretches);
  return plan;
}

// The recorder of the whole run, hashing what it shows and plays for a manifest.
void AttachRecorder(const RecordOptions& options, Session& session, host::Recorder& recorder,
                    Recording& recording) {
  if (options.manifest) {
    recording.hashes = std::make_unique<ShownHashes>();
    // The raw pointer is copied into the callback, not a reference to the Recording, which is
    // moved out to the caller when the pass ends.
    recorder.OnShown([hashes = recording.hashes.get()](const host::ShownFrame& shown) {
      hashes->Frame(shown.frame_buffer, *shown.dac, shown.text_cells);
    });
    recorder.OnSound([hashes = recording.hashes.get()](std::span<const std::int16_t> samples) {
      hashes->Sound(samples);
    });
  }
  recorder.Attach(session.machine());
  // A session without a card has no sound to attach. The callers set the video's audio field by
  // the same test, and the two must agree.
  if (session.card() != nullptr) recorder.Attach(*session.card());
}

// Ends the file: whole, or (cut short) kept under a name that says so, the file of the
// name asked for, if there is one, left as it was.
void FinishRecording(const RecordOptions& options, Session& session, host::Recorder& recorder,
                     bool interrupted, Recording& recording) {
  recording.interrupted = interrupted;
  if (recording.interrupted) {
    recording.written = recorder.FinishPartial(session.machine()).string();
  } else {
    // The file is complete but not yet under its name: PlaceRecording commits it later. The name
    // recorded below is therefore the one it will have.
    recorder.FinishPending(session.machine());
    recording.written = options.output;
  }
  // Read after the recorder has finished, so that whatever finishing adds to the file is counted
  // as well.
  recording.frames = recorder.frames_written();
  recording.source_frames = recorder.source_frames();
  recording.left_out = recorder.left_out();
  recording.samples_before = recorder.samples_before();
  recording.machine_ticks = session.machine().clock().Now();
}

// Record: the run again, into the file, with a progress bar of `total` output frames.
Recording RecordRun(const RecordOptions& options, VideoOptions video, const ClipFrames& clip,
                    std::uint64_t total) {
  // Declared before the session, whose console handler may refer to it.
  host::ProgressBar progress(stderr, total);
  Session session(RecordingPassRun(options, progress));
  // Must be set before the recorder is made, as the recorder gets these options when it is
  // constructed.
  video.audio = session.card() != nullptr;
  InterruptWatch interrupts(session.machine());
  Recording recording;
  // Owned by the Recording because the file stays pending after this function returns. The
  // reference below stays valid, since the recorder itself does not move.
  recording.recorder = std::make_unique<host::Recorder>(options.output, video, PlanOf(options, clip, 1));
  host::Recorder& recorder = *recording.recorder;
  AttachRecorder(options, session, recorder, recording);
  // The callback refers to the local progress bar, so no frame may be recorded once this function
  // has returned.
  recorder.OnFrame([&](std::uint64_t frames) { Progressed(options, progress, frames); });
  try {
    recording.status = session.RunCommands();
    session.Finish();
  } catch (...) {
    recorder.Discard();  // the run failed: no recording of it stays
    throw;
  }
  FinishRecording(options, session, recorder, interrupts.interrupted(), recording);
  progress.Finish();
  return recording;
}

// The machines of a recording in stretches, stopped together: by Ctrl+C, or when the
// run of one of them fails.
class Machines {
 public:
  void Add(Machine& machine) {
    std::lock_guard lock(mutex_);
    machines_.push_back(&machine);
    // A stretch may still be building its session when StopAll is called. Without this its machine
    // would join too late and run on to the end.
    if (stopped_) machine.RequestStop();
  }
  // Must be called before the machine is destroyed, or StopAll could reach one that is gone. The
  // lock makes it wait for a StopAll under way.
  void Remove(Machine& machine) {
    std::lock_guard lock(mutex_);
    std::erase(machines_, &machine);
  }
  void StopAll() {
    std::lock_guard lock(mutex_);
    // The flag and the loop share one lock, so a machine added at the same moment is either in the
    // list already or sees the flag in Add.
    stopped_ = true;
    for (auto* machine : machines_) machine->RequestStop();
  }
  // True after Ctrl+C and after a failure alike. It does not tell which, so the command's
  // interrupted status comes from the InterruptWatch.
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Machine*> machines_;
  bool stopped_ = false;
};

// The threads of a recording's stretches: how many frames they have encoded, and the
// first failure among them.
class StretchThreads {
 public:
  // Runs `record(index, counted)` for each of `count` stretches on a thread of its own;
  // `counted` is to be called for each frame encoded. A stretch that throws stops all
  // of `machines`.
  template <typename Record>
  StretchThreads(std::size_t count, Machines& machines, Record record)
      : failures_(count) {
    for (std::size_t k = 0; k < count; ++k) {
      {
        std::lock_guard lock(mutex_);
        // Counted before the thread starts. A short stretch could otherwise end first and lower
        // the unsigned count below 0, where it wraps to a huge number and Join waits on.
        ++running_;
      }
      try {
        Start(k, machines, record);
      } catch (...) {  // no thread for it: none of them goes on
        {
          std::lock_guard lock(mutex_);
          // Takes back the count of the thread that never started, for which Join would wait
          // forever.
          --running_;
        }
        machines.StopAll();
        // The destructor does not run for an object whose constructor throws, and destroying a
        // std::thread that is still joinable ends the program. The threads already started are
        // therefore joined here.
        Join([](std::uint64_t) {});
        throw;
      }
    }
  }
  // The threads use this object's members, so they must have ended before it goes. This waits for
  // them without stopping them; StopAll has to come first where they should end early.
  ~StretchThreads() { Join([](std::uint64_t) {}); }

  std::uint64_t frames() const { return frames_.load(); }
  // Waits for every stretch to end, calling `progress` with the frames encoded as they
  // grow.
  void Join(const std::function<void(std::uint64_t)>& progress) {
    std::unique_lock lock(mutex_);
    while (running_ > 0) {
      // There is no predicate: each wakeup, even a spurious one, reports the count and looks at
      // running_ again. A notice for a frame may be missed, because frames_ grows without the
      // lock. The end cannot be missed, because running_ falls under the lock that is held here
      // from the test to the wait.
      changed_.wait(lock);
      progress(frames_.load());
    }
    lock.unlock();
    for (auto& thread : threads_) {
      // Join may run twice, once called by the owner and once by the destructor. The second time
      // the threads are no longer joinable and are passed over.
      if (thread.joinable()) thread.join();
    }
  }
  // After Join: the first stretch's failure, if one failed.
  std::exception_ptr failure() const {
    // First means the lowest stretch number, not the earliest in time. The threads write their
    // slots without a lock, so reading them is valid only after Join.
    for (const auto& failure : failures_) {
      if (failure) return failure;
    }
    return nullptr;
  }

 private:
  template <typename Record>
  void Start(std::size_t k, Machines& machines, Record record) {
    // Each thread gets its own copy of record, but machines and whatever record refers to must
    // outlive the thread.
    threads_.emplace_back([this, k, &machines, record] {
      try {
        record(k, [this] {
          frames_.fetch_add(1);
          changed_.notify_one();
        });
      } catch (...) {
        // An exception that leaves a thread's function ends the program, so it is kept here for
        // the owner to throw again. Each thread writes only the slot of its own stretch.
        failures_[k] = std::current_exception();
        machines.StopAll();
      }
      // Reached after success and failure alike, so each started thread lowers the count exactly
      // once.
      std::lock_guard lock(mutex_);
      --running_;
      changed_.notify_one();
    });
  }

  // Guards running_. The frame count is atomic instead, so that encoding threads need not take a
  // lock for each frame.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::uint64_t> frames_{0};
  std::size_t running_ = 0;  // started and not yet ended
  // Sized once before the first thread starts and not resized afterwards, so a thread can write
  // its slot while the others write theirs.
  std::vector<std::exception_ptr> failures_;
  std::vector<std::thread> threads_;
};

// One stretch: a quiet run of the commands from the beginning, its frames of the
// stretch encoded.
void RecordStretch(const RecordOptions& options, host::Recorder& recorder, std::size_t index,
                   Machines& machines, const std::function<void()>& counted) {
  Session run(QuietRecordingRun(options.run));
  machines.Add(run.machine());
  // Declared after the session and so destroyed before it: the machine leaves the list while it
  // still exists, also when the run throws.
  struct Leave {
    Machines& machines;
    Machine& machine;
    ~Leave() { machines.Remove(machine); }
  } leave{machines, run.machine()};
  host::StretchRecorder stretch(recorder, index);
  stretch.OnFrame([&counted](std::uint64_t) { counted(); });
  stretch.Attach(run.machine());
  run.RunCommands();
  // Asked after the run has ended, so that a stretch cut short by Ctrl+C or by another stretch's
  // failure is passed on as stopped.
  stretch.Finish(run.machine(), machines.stopped());
}

// Record in `stretches` stretches side by side: each on a thread of its own (above);
// here the whole run with its outputs, its sound (encoded once), the frames left out
// and the manifest's hashes. The progress bar counts the frames of all stretches.
Recording RecordInStretches(const RecordOptions& options, VideoOptions video,
                            const ClipFrames& clip, std::uint64_t total, std::size_t stretches) {
  host::ProgressBar progress(stderr, total);
  Session session(RecordingPassRun(options, progress));
  video.audio = session.card() != nullptr;
  const host::RecordingPlan plan = PlanOf(options, clip, stretches);
  Machines machines;
  machines.Add(session.machine());
  // Ctrl+C has to end all the runs, not only the one of this thread, so the watch is given a
  // callback instead of a machine.
  InterruptWatch interrupts([&machines] { machines.StopAll(); });
  Recording recording;
  recording.recorder = std::make_unique<host::Recorder>(options.output, video, plan);
  host::Recorder& recorder = *recording.recorder;
  AttachRecorder(options, session, recorder, recording);
  const auto progressed = [&](std::uint64_t frames) { Progressed(options, progress, frames); };

  // The stretches start now and go on while the whole run below does. Their function refers to the
  // recorder, the machines and the options, so this is declared after the recorder and the
  // machines: its destructor joins the threads before those go.
  StretchThreads threads(plan.stretches.size(), machines,
                         [&](std::size_t index, const std::function<void()>& counted) {
                           RecordStretch(options, recorder, index, machines, counted);
                         });
  try {
    // The frames are encoded on other threads, so the bar is brought up to date whenever the whole
    // run shows a frame. The registration ends with the try block, before Join takes over
    // reporting.
    const Registration shown = session.machine().AddFrameObserver(
        [&](const FrameEvent&) { progressed(threads.frames()); });
    recording.status = session.RunCommands();
    session.Finish();
  } catch (...) {
    // The order matters: the machines are told to stop so that Join does not wait for full runs,
    // and the threads have ended before the recorder they use is discarded.
    machines.StopAll();
    threads.Join(progressed);
    recorder.Discard();  // the run failed: no recording of it stays
    throw;
  }
  threads.Join(progressed);
  machines.Remove(session.machine());
  // A failed stretch stops this run too, and RunCommands then returns as if nothing were wrong.
  // The failure shows only here, and must be thrown before an incomplete file is finished.
  if (const auto failure = threads.failure()) {
    recorder.Discard();
    std::rethrow_exception(failure);
  }
  FinishRecording(options, session, recorder, interrupts.interrupted(), recording);
  progress.Finish();
  return recording;
}

// One number a line: frames 7 and 14 left out give "7" and "14" on two lines. With none left out
// the report is an empty file.
std::string ReportText(const Recording& recording) {
  std::string text;
  for (const auto number : recording.left_out) text += std::to_string(number) + "\n";
  return text;
}

// Needs the hashes, which exist only with --manifest. It finishes them itself, so it may be called
// once for a recording, and the recorder must be done by then.
std::string ManifestText(const RecordOptions& options, const ClipFrames& clip,
                         const std::vector<InputHash>& inputs, const Recording& recording) {
  auto& hashes = *recording.hashes;
  hashes.Finish();
  Manifest manifest;
  manifest.version = DEMOPACK_VERSION;
  manifest.arguments = options.arguments;
  std::error_code ignored;
  // If the folder cannot be found out, the path is empty and so is this entry; the manifest is
  // still written.
  manifest.directory = fs::current_path(ignored).string();
  manifest.inputs = inputs;
  if (!options.run.input_path.empty()) manifest.input_log = package::InputLogText(ReadInputLog(options.run.input_path));
  manifest.clip = clip;
  manifest.fps = options.fps;
  manifest.output_frames = recording.frames;
  manifest.left_out = recording.left_out.size();
  manifest.frame_hashes = hashes.frames();
  manifest.sound_hashes = hashes.sounds();
  manifest.sound_tail = hashes.sound_tail();
  manifest.frames_sha256 = hashes.frames_sha256();
  manifest.sound_sha256 = hashes.sound_sha256();
  manifest.sample_frames = hashes.sample_frames();
  manifest.first_sample = recording.samples_before;
  manifest.machine_ticks = recording.machine_ticks;
  manifest.output_name = fs::path(options.output).filename().string();
  // The video is still pending at this point, so its size and hash are read from the file being
  // held, while output_name above already gives the final name.
  const auto file = recording.recorder->output().open_path();
  manifest.output_bytes = FileSize(file);
  manifest.output_sha256 = FileSha256(file);
  return ManifestJson(manifest);
}

// The recording, its report and its manifest are one set: all under their names, or
// none. When one of them cannot be written or named (a full disk, a name that
// something else took during the run), the recording is kept under its partial name
// and the line says so. Returns the recording's name.
std::string PlaceRecording(const RecordOptions& options, const ClipFrames& clip,
                           const std::vector<InputHash>& inputs, const Recording& recording) {
  host::OutputFile& video = recording.recorder->output();
  // Outside the try block so that both files live until the commit: the set holds plain pointers
  // to them. They stay empty when not asked for.
  std::optional<host::OutputFile> report, manifest;
  try {
    std::vector<host::OutputFile*> set{&video};
    if (!options.report_path.empty()) {
      report.emplace(options.report_path);
      WriteText(*report, ReportText(recording));
      set.push_back(&*report);
    }
    if (options.manifest) {
      manifest.emplace(ManifestPathOf(options.output));
      WriteText(*manifest, ManifestText(options, clip, inputs, recording));
      set.push_back(&*manifest);
    }
    host::CommitTogether(set);
  } catch (const std::exception& e) {
    // A recording that is no longer pending cannot be kept under a partial name, so the error goes
    // on as it is. Otherwise the message gains the name under which the recording can be found.
    if (!video.pending()) throw;
    throw std::runtime_error(std::string(e.what()) + "; the recording is kept as " +
                             video.KeepPartial().string());
  }
  return options.output;
}

// The closing line: what was written, how long, and what was left out or cut short.
void SayWhatWasWritten(const RecordOptions& options, const ClipFrames& clip, std::uint64_t total,
                       const Recording& recording) {
  const bool whole = !recording.interrupted;
  const auto frames = recording.frames;
  // With --fps the file has its own rate, so 600 frames at 60 are 10 seconds. Without it the
  // frames last as long as the machine's.
  const double seconds = options.fps == 0 ? SecondsOf(frames)
                                          : static_cast<double>(frames) / options.fps;
  std::cerr << "wrote " << recording.written << ": " << host::FormatLength(seconds) << " ("
            << Grouped(frames);
  if (!whole) std::cerr << " of " << Grouped(total);
  // The singular is used only for a whole recording of one frame; an interrupted one reads "1 of
  // 500 frames".
  std::cerr << (frames == 1 && whole ? " frame" : " frames");
  if (options.fps != 0) std::cerr << " at " << options.fps << " fps";
  if (!whole) std::cerr << ", interrupted";
  // The range is told only when the clip is shorter than the run. With --from 101 --to 300 on a
  // run of 500 it reads "the run's frames 101-300 of 500".
  if (clip.count() != clip.run_frames) {
    std::cerr << "; the run's frames " << Grouped(clip.first) << "-" << Grouped(clip.last)
              << " of " << Grouped(clip.run_frames);
  }
  // More output frames than the clip accounts for means that the last picture was repeated to
  // reach the least length.
  if (whole && frames > host::OutputFramesThrough(clip.count(), options.fps)) {
    std::cerr << "; the last picture held to make " << host::kLeastRunVideoSeconds << " s";
  }
  std::cerr << "), " << host::FormatSize(FileSize(recording.written));
  if (options.fps != 0) {
    std::cerr << "; " << Grouped(recording.left_out.size()) << " of "
              << Grouped(recording.source_frames) << " source frames left out";
    if (whole && !options.report_path.empty()) std::cerr << " (listed in " << options.report_path << ")";
  }
  if (!whole && (options.manifest || !options.report_path.empty())) {
    std::cerr << "; no " << (options.manifest ? "manifest" : "report") << " for a recording cut short";
  }
  if (whole && options.manifest) std::cerr << "; manifest " << ManifestPathOf(options.output);
  std::cerr << "\n";
}

// Report: the report, the manifest and the closing line; the command's status.
int Report(const RecordOptions& options, const ClipFrames& clip,
           const std::vector<InputHash>& inputs, std::uint64_t total, const Recording& recording) {
  // A file without a picture is of no use, so it is removed instead of placed. After an
  // interruption it may already lie under its partial name, hence the remove, whose failure is
  // ignored because there may be no such file.
  if (recording.frames == 0) {
    std::error_code ignored;
    if (recording.interrupted) fs::remove(recording.written, ignored);
    recording.recorder->output().Discard();
    return recording.interrupted ? ReportInterruptedBeforeAFrame(options)
                                 : ReportNothingShown(options);
  }
  // An interrupted recording was given its partial name by FinishRecording. For a whole one this
  // throws when the set cannot be placed, so the closing line is not printed for files that are
  // not there.
  if (!recording.interrupted) PlaceRecording(options, clip, inputs, recording);
  SayWhatWasWritten(options, clip, total, recording);
  return recording.interrupted ? kInterruptedStatus : recording.status;
}

// The order keeps mistakes cheap: options and output places are checked before the first run, the
// clip is resolved before the recording pass, and nothing is encoded until both are settled.
int RecordVideo(const RecordOptions& options) {
  const VideoOptions video = VideoOptionsOf(options);
  // Held through both runs and the commit, so the files end up in the folders that were checked
  // here.
  const auto held = CheckOutputsOf(options);
  const auto clip = FindClip(options);  // checks the inputs too, as a usage error
  if (!clip) {
    std::cerr << "demopack: record: interrupted before the recording began; nothing was "
                 "written to "
              << options.output << "\n";
    return kInterruptedStatus;
  }
  if (clip->run_frames == 0) return ReportNothingShown(options);
  // The inputs as the recording pass reads them.
  std::vector<InputHash> inputs;
  if (options.manifest) inputs = HashInputs(options.run);
  const std::uint64_t total = RecordingFramesOf(options, *clip);
  // A run held to its least length is one stretch: its last picture is held at the end.
  const bool holds_last_picture = total > host::OutputFramesThrough(clip->count(), options.fps);
  // A held last picture wins even over --jobs 8 and gives one stretch. Otherwise --jobs decides,
  // and without it the count is worked out from the length and the video options.
  const std::size_t stretches = holds_last_picture ? 1
                                : options.jobs != 0 ? static_cast<std::size_t>(options.jobs)
                                                    : DefaultStretches(total, video);
  if (stretches == 1) return Report(options, *clip, inputs, total, RecordRun(options, video, *clip, total));
  VideoOptions each = video;
  // The stretches encode at the same time, so the automatic thread count is chosen with their
  // number in mind. A count given with --threads is passed on unchanged.
  if (each.threads == 0) each.threads = StretchEncoderThreads(static_cast<int>(stretches));
  return Report(options, *clip, inputs, total,
                RecordInStretches(options, each, *clip, total, stretches));
}

}  // namespace

// Gives callers elsewhere the same choices and the same usage errors as the command itself. The
// audio field is still undecided in the result.
VideoOptions RecordingVideoOptions(const RecordOptions& options) { return VideoOptionsOf(options); }

// The options are bound by reference and filled in when the command line is parsed, so the object
// must live until then. Checks that need only one value are made here; those that combine options
// wait for VideoOptionsOf and RecordPng.
CLI::App* AddRecordCommand(CLI::App& app, RecordOptions& options,
                           const RunOptionAdder& add_run_options) {
  auto* record = app.add_subcommand(
      "record",
      "Run programs headless on virtual time and write a video (.mp4, .mkv, .webm, lossless "
      ".mkv or .nut) or one frame as a PNG");
  record
      ->add_option("output", options.output,
                   "File to write; its extension picks the format: .mp4 (H.264 + AAC), .mkv "
                   "(H.264 + AAC; with --lossless H.264 RGB + FLAC), .webm (VP9 + Opus), .nut "
                   "(--lossless only, exact timestamps) or .png (one frame)")
      ->required()
      ->type_name("OUT");
  record
      ->add_option("--size", options.size,
                   "Picture size, scaled with sharp pixels (video default 1600x1200, 5x6 "
                   "output pixels for each VGA pixel; a PNG keeps the frame's own size "
                   "unless given). Even sides, at most 3840x2880. The picture stays 4:3 "
                   "inside any size, centred between black bars (1920x1080: 1440x1080 "
                   "in the middle; a PNG's bars take its palette's darkest colour), each "
                   "VGA pixel a whole number of output pixels where the size allows, "
                   "otherwise the nearest")
      ->type_name("WxH");
  record
      ->add_option("--frame", options.frame,
                   "With a .png output: write the N-th frame the display showed, counted "
                   "from 1 as --capture counts them (default: the last one)")
      ->type_name("N")
      ->check(WholeNumber(1, static_cast<long long>(package::kMaxFrameNumber), "a frame number from 1"));
  record
      ->add_option("--quality", options.quality,
                   "The video encoder's constant quality (its crf), lower is better: " +
                       QualityRanges() + "; default 18 for H.264, 24 for VP9")
      ->type_name("Q")
      ->check(WholeNumber(0, HighestQuality(Container::kWebm), QualityRanges()));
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
  // The default shown is worked out for 1,000,000 frames, nearly four hours at the machine's rate.
  // Since 0 cannot be typed, it can stand for "not given" in RecordVideo. The 64 in the message is
  // plain text and has to follow kMaxStretches.
  record
      ->add_option("--jobs", options.jobs,
                   "Encode the video in N stretches side by side, each from a quiet run of its "
                   "own to its first frame, joined into one file without encoding again (the "
                   "same frames and sound as one encoder gives; 1: one encoder). Default: from "
                   "the cores and the memory free and the run's length (" +
                       std::to_string(DefaultStretches(1'000'000, VideoOptions{})) +
                       " here for a long run)")
      ->type_name("N")
      ->check(WholeNumber(1, kMaxStretches, "a number of stretches from 1 to 64"));
  // The 70 in the help and in the message is plain text and has to follow kMaxDeliveryRate. As
  // with --jobs, 0 is left to mean that the option was not given.
  record
      ->add_option("--fps", options.fps,
                   "Deliver the video at N frames a second, e.g. 60, 50 or 30 (1-70): each frame "
                   "is the one a display of that rate would show at that instant, the others "
                   "are left out; the sound is untouched. Default: the machine's own "
                   "125875/1796 (about 70.086)")
      ->type_name("N")
      ->check(WholeNumber(1, host::kMaxDeliveryRate, "a frame rate from 1 to 70"));
  record
      ->add_option("--report", options.report_path,
                   "With --fps: write the numbers of the source frames left out to FILE, one a line")
      ->type_name("FILE");
  // Has no check here: the form is checked by FindClip before its run, and whether the run reaches
  // the position only after it.
  record
      ->add_option("--from", options.from,
                   "Record from this frame on: a frame number as --capture counts them (1 is "
                   "the first), a machine time in seconds ending in s (12.5s: the frame shown "
                   "then) or a program's name (its first frame). The run before it goes on "
                   "unrecorded")
      ->type_name("POS");
  record
      ->add_option("--to", options.to,
                   "Record up to this frame and stop: a frame number, a time (90s) or a "
                   "program's name (its last frame)")
      ->type_name("POS");
  record->add_flag("--lossless", options.lossless,
                   "Write the frames exactly: 320x200 RGB with the palette applied (6-bit DAC "
                   "values widened to 8 bits as in PNGs), H.264 in RGB at quantizer 0 with pixels shaped to show "
                   "4:3, the sound in FLAC; for .mkv or .nut files. Not with --size, --quality "
                   "or --pixel-format");
  record->add_flag("--manifest", options.manifest,
                   "Also write OUT.manifest.json: the command, the inputs' hashes and a hash of "
                   "every frame and of the sound, for demopack verify");
  add_run_options(*record, options.run);
  record->footer(
      "A long recording is encoded in stretches side by side (--jobs), each from a quiet\n"
      "run of its own, and joined into one file: the same frames and sound as one encoder.\n"
      "On a terminal a progress bar shows frames done of the run's total, elapsed time and\n"
      "time left; at the end one line says what was written. Ctrl+C stops the run and\n"
      "keeps what was recorded so far as a playable file named as partial\n"
      "(demo.partial.mp4; status 130), leaving OUT as it was. An existing OUT is replaced\n"
      "only with --force; one that appears while the run records is never replaced (the\n"
      "recording is kept as partial, status 1).\n\n"
      "Examples:\n"
      "  demopack record demo.mp4\n"
      "  demopack record shows.webm RECFILL GLOWTYPE LOGOSHOW HYPZOOM\n"
      "  demopack record sharp.mkv --pixel-format yuv444p --quality 12 LOGOSHOW\n"
      "  demopack record zoom.png --frame 350 --size 1280x960 HYPZOOM\n"
      "  demopack record demo60.mp4 --fps 60 --manifest\n"
      "  demopack record zoom.mp4 --from HYPZOOM --to HYPZOOM\n"
      "  demopack record part.mp4 --from 10s --to 20.5s\n"
      "  demopack record archive.nut --lossless --manifest\n"
      "  demopack record demo.webm --jobs 8");
  return record;
}

int RunRecordCommand(const RecordOptions& options) {
  // Names with another extension, or with none, go to RecordVideo, where VideoOptionsOf refuses
  // those that fit no container.
  if (LowerExtension(options.output) == ".png") return RecordPng(options);
  return RecordVideo(options);
}

}  // namespace demopack::app

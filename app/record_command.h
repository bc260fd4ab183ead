#pragma once
// `demopack record OUT [run options] [COMMAND...]`: a headless run on virtual time, as
// fast as the host allows, written as a video with the machine's sound (.mp4, .mkv,
// .webm), or one frame of it as a PNG.
//
// A video run is made twice: first quietly without writing anything, which takes a
// fraction of a second on virtual time and gives the progress bar its total, then for
// the file. Both passes see exactly the same frames. A long recording is encoded in
// stretches side by side (--jobs): each stretch's frames from a quiet run of its own,
// the sound from the recording pass, joined into one file (docs/export.md).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/session.h"
#include "host/video_encoder.h"

namespace CLI {
class App;
}

namespace demopack::app {

struct RecordOptions {
  std::string output;  // .mp4, .mkv, .webm, .nut (lossless), or .png for one frame
  std::optional<std::string> size;     // WxH; video default 1600x1200, PNG the frame's own
  std::optional<std::uint64_t> frame;  // PNG: the n-th frame, from 1
  std::optional<int> quality;          // the encoder's constant-quality value
  std::string pixel_format = "yuv420p";
  int threads = 0;  // video encoder threads, 0: the measured default
  int jobs = 0;     // stretches encoded side by side; 0: from the cores, memory and length
  int fps = 0;      // video frames a second; 0: the machine's own 125875/1796
  std::string report_path;          // --report: the source frames left out, one a line
  std::optional<std::string> from;  // the clip's first frame: N, SECONDSs or a program
  std::optional<std::string> to;    // the clip's last frame, likewise
  bool manifest = false;            // write OUT.manifest.json beside the recording
  bool lossless = false;            // .mkv or .nut: the frames at 320x200, FFV1 + FLAC
  // Called with the output frames encoded so far (all stretches counted), on the thread
  // that runs the command, as the progress bar is drawn.
  std::function<void(std::uint64_t frames)> on_progress;
  // The arguments after the program's name as given (for the manifest); empty when
  // the options were not parsed from a command line.
  std::vector<std::string> arguments;
  RunOptions run;   // drives, keys, tune, card, commands: shared with `demopack run`
};

// The frames of the run a recording holds, numbered in the whole run from 1.
struct ClipFrames {
  std::uint64_t first = 1;
  std::uint64_t last = 0;
  std::uint64_t run_frames = 0;  // how many the whole run shows
  std::uint64_t count() const { return last - first + 1; }
};

// Runs the commands quietly on virtual time and finds the frames --from and --to name
// (the whole run without them). Empty when the run was interrupted or showed nothing
// (run_frames 0, last 0). Throws UsageError for a position that is malformed, past
// the run's end, names a program the run does not show, or ends before it begins.
std::optional<ClipFrames> FindClip(const RecordOptions& options);

// The frame `text` names in what `run` shows, in the words of `option` (--start-at): a
// frame number, a time (the frame shown then) or a program's first frame. A program is
// found by a quiet run first (nothing: interrupted); a frame or time needs none, and
// whether the run reaches it is for its run to tell. Throws UsageError for a malformed
// position or a program the run shows no frame of.
std::optional<std::uint64_t> FindFrame(const RunOptions& run, const char* option, const std::string& text);

// The encoder's options a video recording of `options` gets (container, size,
// lossless, chroma); throws UsageError as record does for a combination it refuses.
VideoOptions RecordingVideoOptions(const RecordOptions& options);

// `run` as a recording runs it: headless, on virtual time, with no sound device.
RunOptions RecordingRun(const RunOptions& run);
// The same run writing nothing and printing nothing: RecordingRun without the run's
// outputs and with its console silent (the pass that counts a recording's frames, and
// verify's).
RunOptions QuietRecordingRun(const RunOptions& run);

// A video of the whole run (no --from or --to) lasts at least kLeastRunVideoSeconds
// (host/frame_rate_rule.h): shorter, it holds its last picture with silence. The output
// frames that rule asks for (0 for a clip, which is as long as asked), and the output
// frames of a recording of `clip` with it.
std::uint64_t LeastFramesOf(const RecordOptions& options);
std::uint64_t RecordingFramesOf(const RecordOptions& options, const ClipFrames& clip);

// The path of the manifest written beside `output`.
std::string ManifestPathOf(const std::string& output);

using RunOptionAdder = std::function<void(CLI::App&, RunOptions&)>;

// Adds the `record` subcommand to `app`. `add_run_options` is the function that gives
// `demopack run` its options; here it binds them to options.run.
CLI::App* AddRecordCommand(CLI::App& app, RecordOptions& options,
                           const RunOptionAdder& add_run_options);

// Carries out a parsed `record`: checks the options and every output path, builds a
// session on virtual time (the run options' window, real-time and sound-device
// settings do not apply), attaches a recorder or a frame grabber, runs the commands
// and finishes the file, then says on standard error what was written. Returns the
// run's status: 1 when the run showed nothing (no file is written), 130 when it was
// interrupted (what was recorded so far is a playable file). Throws UsageError for bad
// options, before anything runs, and what the writers throw.
int RunRecordCommand(const RecordOptions& options);

}  // namespace demopack::app

#pragma once
// `demopack record OUT.mp4|OUT.png [run options] [COMMAND...]`: a headless run on
// virtual time, as fast as the host allows, written as a video with the machine's
// sound, or one frame of it as a PNG.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/session.h"

namespace CLI {
class App;
}

namespace demopack::app {

struct RecordOptions {
  std::string output;  // .mp4 (H.264 + AAC), or .png for one frame
  std::string size = "1600x1200";
  std::optional<std::uint64_t> frame;            // PNG: the n-th frame event, from 1
  std::optional<std::uint64_t> expected_frames;  // for the progress bar
  int threads = 0;                               // encoder threads, 0: FFmpeg chooses
  RunOptions run;  // drives, keys, tune, card, commands: shared with `demopack run`
};

using RunOptionAdder = std::function<void(CLI::App&, RunOptions&)>;

// Adds the `record` subcommand to `app`. `add_run_options` is the function that gives
// `demopack run` its options; here it binds them to options.run.
CLI::App* AddRecordCommand(CLI::App& app, RecordOptions& options,
                           const RunOptionAdder& add_run_options);

// Carries out a parsed `record`: builds a session on virtual time (the run options'
// window, real-time and sound-device settings do not apply), attaches a recorder or a
// frame grabber, runs the commands and finishes the file. Returns the run's status.
// Throws std::invalid_argument for bad options and what the writers throw.
int RunRecordCommand(const RecordOptions& options);

}  // namespace demopack::app

#pragma once
// One run of the machine: the options shared by `demopack run` and `demopack record`,
// and the session that builds the machine, its sound card and driver, its drives and
// its shell, and carries the commands out.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/rig.h"
#include "package/run_inputs.h"

namespace demopack::host {
class HeldOutputs;
}  // namespace demopack::host

namespace demopack::app {

struct RunOptions {
  bool headless = false;
  bool realtime = false;            // headless, paced in real time with sound
  std::string capture_path;         // raw capture, empty for none
  std::string screenshot_path;      // PNG of the last displayed frame, empty for none
  std::string wav_path;             // everything the card played, empty for none
  std::string input_log_path;       // what reached the machine, with its frames (package/run_inputs.h)
  bool force = false;               // outputs may replace existing files
  std::vector<std::string> drives;  // "C=DIR"
  std::string keys;                 // key list for unattended runs
  std::string tune_path;            // the user's own MOD, played with the package
  std::string input_path;           // an input log to replay (package/run_inputs.h)
  // Inputs to replay, already read (verify has them from the manifest); when set, they
  // stand for input_path's.
  std::optional<std::vector<package::RunInput>> inputs;
  std::string gus_port = "220";     // hexadecimal base port of the card
  bool no_gus = false;              // a machine without a sound card
  bool mute = false;
  int volume = 100;
  bool fullscreen = false;
  int scale = 3;                 // the window opens at scale x 320x240
  bool integer_scaling = false;  // whole host pixels for every machine pixel
  bool keep_open = false;        // the last picture stays until the window is closed
  bool window_only = false;      // no usable display: fail with kNoDisplayStatus
  // Go quietly on virtual time (no sound, no picture) to this position, then on in
  // real time: a frame (1: the first frame shown, as `record --frame` counts), a time
  // ("12.5s") or a program's name, as `record --from` takes them; empty: real time
  // throughout.
  std::string start_at;
  std::vector<std::string> commands;  // command lines or .BAT files, run in order
  // Where the programs' console output goes; empty: standard output.
  std::function<void(std::string_view)> console_out;
  // A run that shows more frames than this, or whose machine time passes the ticks, is
  // stopped at that frame (went_too_far()); 0: no bound. For runs described by a file
  // from elsewhere (verify), which must not run for longer than it says.
  std::uint64_t frame_bound = 0;
  std::uint64_t tick_bound = 0;
  // Told the frame a real-time run's real time starts at (1, or the --start-at frame).
  std::function<void(std::uint64_t frame)> on_real_time;
};

// Parses a --keys list ("Enter,Space,a"); throws UsageError.
std::vector<std::uint16_t> ParseKeyList(const std::string& text);
// Parses a --gus port ("220", "0x220", "220h"); throws UsageError.
std::uint16_t ParseCardPort(const std::string& text);
// The drive letter of a --drive option "L=DIR" (upper case), or nothing when the
// option is not a letter, "=" and a folder.
std::optional<char> DriveLetterOf(std::string_view option);

// Writes the default drive's files into `folder` (made when missing) and returns the
// paths written. Refuses, before writing anything, when one of them is already there.
// Throws std::runtime_error.
std::vector<std::filesystem::path> ExportDefaultDrive(const std::filesystem::path& folder);

// Reads and checks an --input file before anything runs; throws UsageError naming the
// line and what is wrong ("--input: keys.txt line 3: \"jump\" is no input ...").
std::vector<package::RunInput> ReadInputLog(const std::string& path);

// Reads and checks a --tune file before anything runs (package::ReadTuneFile); throws
// UsageError: "--tune: NAME is not a tracker module", "is a folder", "no such file".
std::vector<std::uint8_t> ReadTuneFile(const std::string& path);

class Session {
 public:
  // Builds everything; throws UsageError for bad options (unknown programs,
  // unreadable drives or tunes) before anything runs.
  explicit Session(const RunOptions& options);
  ~Session();

  package::Rig& rig() { return *rig_; }
  // What the rig was built from (for runs of the same package: the window's seeks).
  const package::RigOptions& rig_options() const { return rig_options_; }
  Machine& machine() { return rig_->machine(); }
  Dos& dos() { return rig_->dos(); }
  driver::VirtualGus* card() { return rig_->card(); }
  const RunOptions& options() const { return options_; }
  // Whether standard output was a pipe that closed during the run (which stopped it).
  bool output_closed() const { return output_closed_.load(); }
  // Whether the run was stopped for going past options().frame_bound or tick_bound.
  bool went_too_far() const { return went_too_far_; }

  // Runs the commands (or the package's DEMO.BAT); returns the last return code.
  // With --tune, BRIO starts with the tune before the first command. A stop request
  // ends the run early with status 0.
  int RunCommands();
  // Writes the capture's closing frame, the screenshot, the WAV file and the input log.
  void Finish();
  // An input that reached the machine (a front end's, on the machine's thread), for the
  // input log.
  void NoteInput(const package::RunInput& input);

 private:
  class Folders;
  void WatchBounds();

  RunOptions options_;
  std::unique_ptr<host::HeldOutputs> held_outputs_;  // where the outputs go, as checked
  std::unique_ptr<Folders> folders_;
  package::RigOptions rig_options_;
  std::unique_ptr<package::Rig> rig_;
  struct Outputs;
  std::unique_ptr<Outputs> outputs_;
  std::atomic<bool> output_closed_{false};
  Registration bound_;  // watches frame_bound and tick_bound
  std::vector<package::RunInput> logged_;         // what reached the machine, for --input-log
  std::unique_ptr<package::InputReplay> replay_;  // --input
  std::uint64_t frames_ = 0;
  bool went_too_far_ = false;
};

// Exit status of a run ended by Ctrl+C (or SIGTERM, SIGHUP, SIGPIPE), after its outputs
// were written.
inline constexpr int kInterruptedStatus = 130;
// Exit status of `run --window` when no display can be used (nothing ran).
inline constexpr int kNoDisplayStatus = 4;

// `demopack run`: in a window in real time with sound when there is a display (and
// --headless was not given), otherwise headless: as fast as it goes, or in real time
// with sound through the host's audio device for --realtime. Every way, the machine
// keeps its own time and the run is the same (host/real_time_pacer.h). With start_at,
// the run goes quietly to that frame first (headless too: then in real time); a run that
// ends before it says so and fails.
// On a terminal, a headless run ends with one line on standard error: frames, machine
// time, wall time. `before_run`, when set, sees the session before its commands run.
int Run(const RunOptions& options, const std::function<void(Session&)>& before_run = {});

}  // namespace demopack::app

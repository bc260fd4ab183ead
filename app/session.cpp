#include "app/session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/interrupt_watch.h"
#include "app/record_command.h"
#include "app/number_text.h"
#include "app/output_paths.h"
#include "app/run_outputs.h"
#include "app/terminal_text.h"
#include "app/usage_error.h"
#include "dos/dos.h"
#include "dos/upper_case.h"
#include "host/audio_out.h"
#include "host/capture_writer.h"
#include "display/closing_frame.h"
#include "display/display_image.h"
#include "host/output_file.h"
#include "host/png_writer.h"
#include "host/real_time_pacer.h"
#include "host/wav_writer.h"
#include "host/window.h"
#include "package/drive_folder.h"
#include "package/seek.h"
#include "package/setup_error.h"
#include "package/tune.h"
#include "machine/keyboard_layout.h"
#include "machine/vga.h"

namespace demopack::app {

namespace fs = std::filesystem;

std::vector<std::uint16_t> ParseKeyList(const std::string& text) {
  try {
    return keyboard::ParseKeyList(text);
  } catch (const std::invalid_argument& bad) {
    throw UsageError(std::string("--keys: ") + bad.what());
  }
}

std::uint16_t ParseCardPort(const std::string& text) {
  std::string digits = dos::Upper(text);
  if (digits.rfind("0X", 0) == 0) digits = digits.substr(2);
  if (!digits.empty() && digits.back() == 'H') digits.pop_back();
  unsigned long port = 0;
  std::size_t used = 0;
  try {
    port = std::stoul(digits, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != digits.size() || digits.empty() || port > 0xFFFF ||
      !driver::VirtualGus::ValidBasePort(static_cast<std::uint16_t>(port))) {
    throw UsageError("--gus: a base port from 210 to 270 (hexadecimal, in steps of 10), not \"" +
                     text + "\"");
  }
  return static_cast<std::uint16_t>(port);
}

std::optional<char> DriveLetterOf(std::string_view option) {
  if (option.size() < 3 || option[1] != '=') return std::nullopt;
  const auto letter = static_cast<unsigned char>(option[0]);
  if (!std::isalpha(letter) || letter >= 0x80) return std::nullopt;
  return dos::Upper(static_cast<char>(letter));
}

std::vector<fs::path> ExportDefaultDrive(const fs::path& folder) {
  // The user's files from now on: checked before writing, each written whole or not at all.
  return package::ExportDriveFiles(folder, package::DefaultDriveFiles());
}

std::vector<package::RunInput> ReadInputLog(const std::string& path) {
  const fs::path file(path);
  std::error_code error;
  if (!fs::exists(file, error)) throw UsageError("--input: " + path + ": no such file");
  if (!fs::is_regular_file(file, error)) throw UsageError("--input: " + path + " is not a file");
  const auto size = fs::file_size(file, error);
  if (error || size > package::kMaxInputLogBytes) {
    throw UsageError("--input: " + path + " is too large for an input log (at most 16 MiB)");
  }
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    throw UsageError("--input: cannot read " + path);
  }
  try {
    return package::ParseInputLog(text);
  } catch (const package::InputLogError& bad) {
    throw UsageError("--input: " + path + " " + bad.what());
  }
}

std::vector<std::uint8_t> ReadTuneFile(const std::string& path) {
  try {
    return package::ReadTuneFile(path);
  } catch (const package::SetupRefused& refused) {
    throw UsageError(std::string("--tune: ") + refused.what());
  }
}

// The run's temporary drive folders, listed for removal when a second Ctrl+C ends the
// program at once.
class Session::Folders : public package::FolderWatch {
 public:
  void Made(const fs::path& folder) override { RegisterFolderToRemove(folder); }
  void Removed(const fs::path& folder) override { UnregisterFolderToRemove(folder); }
};

struct Session::Outputs {
  std::optional<host::CaptureWriter> capture;
  Registration capture_modes;  // notes whether the capture saw mode 13h
  bool capture_saw_graphics = false;
  std::optional<WavWriter> wav;
  Registration wav_sink;  // the card feeds `wav` while this lasts
  // A session that ends without Finish failed: its outputs are removed, not kept.
  ~Outputs() {
    // The sink goes first: its callback appends to `wav`, which must not be fed once it is
    // discarded. After a completed Finish both optionals are empty and nothing is discarded.
    wav_sink.Reset();
    if (capture) capture->Discard();
    if (wav) wav->Discard();
  }
};

Session::Session(const RunOptions& options)
    : options_(options), folders_(std::make_unique<Folders>()), outputs_(std::make_unique<Outputs>()) {
  held_outputs_ = std::make_unique<host::HeldOutputs>(CheckOutputs(OutputsOf(options_), InputsOf(options_), OutputRulesOf(options_)));
  // Outputs: a file-size limit fails a write (reported) instead of ending the program,
  // and a second Ctrl+C removes the temporary files of outputs still being written.
  IgnoreFileSizeSignal();
  host::SetOutputFileWatch(RegisterFolderToRemove, UnregisterFolderToRemove);
  package::RigOptions rig;
  rig.keys = ParseKeyList(options_.keys);
  const std::vector<std::uint16_t> keys = rig.keys;
  std::vector<package::RunInput> replayed;
  if (options_.inputs) {
    replayed = *options_.inputs;
  } else if (!options_.input_path.empty()) {
    replayed = ReadInputLog(options_.input_path);
  }
  if (options_.no_gus) {
    rig.card_port.reset();
  } else {
    rig.card_port = ParseCardPort(options_.gus_port);
  }
  if (!options_.tune_path.empty()) rig.tune = ReadTuneFile(options_.tune_path);
  for (const auto& output : RunOutputs()) {
    if (output.needs_card && !(options_.*output.path).empty() && !rig.card_port) {
      throw UsageError(std::string(output.option) + " needs a sound card (drop --no-gus)");
    }
  }
  bool letters[26] = {};
  for (const auto& option : options_.drives) {
    const auto letter = DriveLetterOf(option);
    if (!letter) throw UsageError("--drive takes L=DIR, not \"" + option + "\"");
    if (letters[*letter - 'A']) {
      throw UsageError(std::string("--drive: drive ") + *letter + ": is given twice");
    }
    letters[*letter - 'A'] = true;
    rig.drives.push_back({*letter, fs::path(option.substr(2))});
  }
  rig.commands = options_.commands;
  // What DOS and the shell print lands on the text screen and, as text, on standard output
  // (or where the options send it). A closed pipe there ends the run as SIGPIPE would.
  if (options_.console_out) {
    rig.console_out = [out = options_.console_out](std::string_view bytes) { out(TerminalText(bytes)); };
  } else {
    rig.console_out = TerminalEcho([this] {
      output_closed_ = true;
      rig_->machine().RequestStop();
    });
  }
  rig.folder_watch = folders_.get();
  rig_options_ = rig;
  try {
    rig_ = std::make_unique<package::Rig>(std::move(rig));
  } catch (const package::SetupRefused& refused) {
    throw UsageError(refused.what());
  }

  if (options_.frame_bound != 0 || options_.tick_bound != 0) WatchBounds();
  // The keys of --keys reach the machine before its first frame; replayed inputs at
  // their frames. Both are what the input log holds, with a front end's own.
  for (const auto key : keys) logged_.push_back({0, package::InputKind::kKey, key});
  if (!replayed.empty()) {
    replay_ = std::make_unique<package::InputReplay>(
        rig_->machine(), std::move(replayed), [this](const package::RunInput& input) { NoteInput(input); });
  }

  if (!options_.capture_path.empty()) {
    outputs_->capture.emplace(options_.capture_path);
    outputs_->capture->Attach(rig_->machine());
    outputs_->capture_modes = rig_->machine().AddFrameObserver([this](const FrameEvent& event) {
      if (event.video_mode == vga::kVideoMode) outputs_->capture_saw_graphics = true;
    });
  }
  if (!options_.wav_path.empty()) {
    outputs_->wav.emplace(options_.wav_path);
    outputs_->wav_sink =
        rig_->card()->AddSink([this](std::span<const std::int16_t> s) { outputs_->wav->Append(s); });
  }
}

// Defined here because Folders and Outputs are complete types in this file, which their unique_ptr
// members need for deletion.
Session::~Session() = default;

void Session::WatchBounds() {
  bound_ = machine().AddFrameObserver([this](const FrameEvent&) {
    ++frames_;
    const bool past_frames = options_.frame_bound != 0 && frames_ > options_.frame_bound;
    const bool past_time = options_.tick_bound != 0 && machine().clock().Now() > options_.tick_bound;
    if ((past_frames || past_time) && !went_too_far_) {
      went_too_far_ = true;
      machine().RequestStop();
    }
  });
}

int Session::RunCommands() { return rig_->RunCommands(); }

void Session::NoteInput(const package::RunInput& input) {
  logged_.push_back(input);
}

namespace {

// The input log, written whole or not at all. Throws std::runtime_error.
void WriteInputLog(const std::string& path, const std::vector<package::RunInput>& inputs) {
  host::OutputFile output(path);
  const std::string text = package::InputLogText(inputs);
  {
    std::ofstream out(output.open_path(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) throw std::runtime_error("cannot write the input log " + path);
  }
  output.Commit();
}

}  // namespace

void Session::Finish() {
  if (outputs_->capture) {
    outputs_->capture_modes.Reset();
    outputs_->capture->Finish(rig_->machine());
    // A capture holds mode-13h frames; the text screen is not in it.
    if (!outputs_->capture_saw_graphics && rig_->machine().video_mode() != vga::kVideoMode) {
      std::cerr << "demopack: --capture: the run showed nothing in mode 13h, only the text "
                   "screen, which a capture does not hold ("
                << options_.capture_path << "); --screenshot or demopack record show it\n";
    }
  }
  if (!options_.screenshot_path.empty()) {
    WritePng(options_.screenshot_path, display::RenderDisplay(rig_->machine()).image());
  }
  if (outputs_->wav) outputs_->wav->Close();
  if (!options_.input_log_path.empty()) WriteInputLog(options_.input_log_path, logged_);
  outputs_->capture.reset();
  outputs_->wav_sink.Reset();
  outputs_->wav.reset();
}

namespace {

// The line a headless run ends with on a terminal.
void Summarise(Machine& machine, std::chrono::steady_clock::duration wall) {
  if (::isatty(STDERR_FILENO) == 0) return;
  const double machine_seconds =
      static_cast<double>(machine.clock().Now()) / static_cast<double>(timing::kDotClockHz);
  const double wall_seconds = std::chrono::duration<double>(wall).count();
  char line[256];
  std::snprintf(line, sizeof line,
                "demopack: %s frames, %.1f s of machine time, in %.2f s; %s or demopack record "
                "keep what it showed\n",
                Grouped(machine.frames_started()).c_str(), machine_seconds, wall_seconds,
                RunOutputOptions(", ").c_str());
  std::fputs(line, stderr);
}

}  // namespace

namespace {

// Where the run is shown: in a window, or headless when there is no display. Why there
// is none is said once the session has checked the options, so that a usage error comes
// alone.
struct Showing {
  bool windowed = false;
  std::string no_display;  // empty: a window, or --headless
};

Showing ChooseShowing(const RunOptions& options) {
  if (options.headless) return {};
  const auto display = host::CheckDisplay();
  if (display.available) return {true, {}};
  return {false, display.problem};
}

void SayHeadless(const Showing& showing) {
  if (!showing.no_display.empty()) {
    std::cerr << "demopack: " << showing.no_display << ", running headless\n";
  }
}

// A run with nothing shown: on the machine's own time as fast as it goes, then its summary.
int RunHeadless(const RunOptions& options, const std::function<void(Session&)>& before_run,
                const Showing& showing) {
  const auto start = std::chrono::steady_clock::now();
  Session session(options);
  SayHeadless(showing);
  if (before_run) before_run(session);
  InterruptWatch interrupts(session.machine());
  const int code = session.RunCommands();
  session.Finish();
  Summarise(session.machine(), std::chrono::steady_clock::now() - start);
  return interrupts.interrupted() || session.output_closed() ? kInterruptedStatus : code;
}

// `--start-at`: the frames before it go by unpaced, unseen and unheard (the card renders
// them all the same, so the tune stands where the run's tune stands at that frame); the
// pacer starts real time and the sound device at its frame event. Without a frame to go
// to it does nothing.
class QuietStart {
 public:
  QuietStart(Session& session, std::uint64_t start_at, std::string position)
      : start_at_(start_at), position_(std::move(position)) {
    if (start_at_ == 0) return;
    watch_ = session.rig().account().OnFrame([this](const package::AccountedFrame& frame) {
      if (frame.number >= start_at_) reached_ = true;
    });
  }

  bool active() const { return start_at_ > 0; }
  // The frame event real time starts at and the window shows first (0: the first).
  std::uint64_t first_frame_event() const { return active() ? start_at_ - 1 : 0; }
  // Once the machine has stopped.
  void End() { watch_.Reset(); }
  // When the run ended before the frame (the closing frame counted, as `record --frame`
  // counts it): the one line that says so.
  std::optional<std::string> EndedBeforeItsFrame(const package::RunAccount& account) const {
    if (reached_ || !active()) return std::nullopt;
    const std::uint64_t shown = account.frames();
    if (start_at_ <= shown) return std::nullopt;
    return "--start-at " + position_ + ": the run ends before it, at frame " + std::to_string(shown);
  }

 private:
  std::uint64_t start_at_;
  std::string position_;  // as the user gave it
  bool reached_ = false;
  Registration watch_;
};

// The window is opened before the audio device (host/window.h).
host::WindowOptions WindowOptionsFor(const RunOptions& options, Session& session,
                                     const QuietStart& quiet) {
  host::WindowOptions window_options;
  window_options.fullscreen = options.fullscreen;
  window_options.scale = options.scale;
  window_options.integer_scaling = options.integer_scaling;
  window_options.keep_open = options.keep_open;
  window_options.program_name = [&session] { return std::string(session.rig().account().current_program()); };
  window_options.first_frame_event = quiet.first_frame_event();
  window_options.on_real_time = options.on_real_time;
  window_options.input_listener = [&session](const package::RunInput& input) { session.NoteInput(input); };
  return window_options;
}

// The sound device, when the run has a card; without a device the run goes on silent.
// Its start waits for the pacer's first frame: real time begins there.
void OpenAudio(std::optional<host::AudioOut>& audio, const RunOptions& options,
               driver::VirtualGus* card, bool say_missing = true) {
  if (card == nullptr) return;
  audio.emplace(*card, host::AudioOptions{.mute = options.mute,
                                                    .volume_percent = options.volume,
                                                    .deferred_start = true});
  if (say_missing && !options.mute && !audio->error().empty()) {
    std::cerr << "demopack: no sound device; running without sound\n";
  }
}

// Said once at the end of a real-time run in which the host fell behind.
void ReportStalls(const host::RealTimePacer::Stalls& stalls) {
  if (stalls.count == 0) return;
  char line[256];
  std::snprintf(line, sizeof line,
                "demopack: the host fell behind the run %s %s (%.2f s in all): frames came late "
                "and the sound had gaps; what the run showed and played is unchanged\n",
                Grouped(stalls.count).c_str(), stalls.count == 1 ? "time" : "times", stalls.seconds);
  std::fputs(line, stderr);
}

// The window's seeks (package/seek.h): runs of the same package standing before the
// frame sought, from kept checkpoints that a thread of their own builds while the run
// plays. Not for a run that writes outputs or replays an input log: a seek makes
// another run than the one they hold.
class WindowSeeks {
 public:
  explicit WindowSeeks(const package::RigOptions& options)
      : seeker_(Quiet(options)), builder_([this] { Build(); }) {}
  ~WindowSeeks() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    builder_.join();
  }
  WindowSeeks(const WindowSeeks&) = delete;
  WindowSeeks& operator=(const WindowSeeks&) = delete;

  // Where a seek key goes from the frame on screen.
  std::optional<std::uint64_t> Target(package::FrontEndCommand command, std::uint64_t shown) {
    using package::FrontEndCommand;
    std::lock_guard lock(mutex_);
    const auto frames = seeker_.frames();
    shown = std::max<std::uint64_t>(shown, 1);
    switch (command) {
      case FrontEndCommand::kSeekBack:
        return shown > package::kSeekStepFrames ? shown - package::kSeekStepFrames : 1;
      case FrontEndCommand::kSeekOn:
        return std::min(frames, shown + package::kSeekStepFrames);
      case FrontEndCommand::kSeekStart:
        return 1;
      case FrontEndCommand::kSeekEnd:
        return frames;
      case FrontEndCommand::kProgramBack:
        return package::ProgramBackFrom(seeker_.programs(), shown);
      case FrontEndCommand::kProgramOn:
        return package::ProgramOnFrom(seeker_.programs(), shown);
      default:
        return std::nullopt;
    }
  }

  std::unique_ptr<package::SoughtRun> Seek(std::uint64_t frame) {
    std::unique_ptr<package::SoughtRun> sought;
    {
      std::lock_guard lock(mutex_);
      sought = seeker_.Seek(frame);
      built_ = false;  // the checkpoint it took is built again
    }
    changed_.notify_all();
    return sought;
  }

 private:
  static package::RigOptions Quiet(package::RigOptions options) {
    options.keys.clear();  // the keys given were for the run from its start
    return options;
  }

  // In slices, so that a seek waits for one at most.
  void Build() {
    constexpr double kSliceMs = 20;
    std::unique_lock lock(mutex_);
    while (!ending_) {
      if (built_) {
        changed_.wait(lock, [this] { return ending_ || !built_; });
        continue;
      }
      built_ = !seeker_.Work(kSliceMs);
      lock.unlock();
      std::this_thread::yield();  // a seek waiting for the lock gets it
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  package::Seeker seeker_;
  bool built_ = false;
  bool ending_ = false;
  std::thread builder_;  // last: starts once the rest is there
};

// A run may seek unless what it writes (or replays) is the run from its start.
bool MaySeek(const RunOptions& options) {
  return options.input_path.empty() && !options.inputs &&
         std::none_of(RunOutputs().begin(), RunOutputs().end(),
                      [&options](const RunOutput& output) { return !(options.*output.path).empty(); });
}

// A run in real time (after its quiet start, if any), in the window if there is one,
// with sound when there is a device. The machine keeps its own time, as on a headless
// run: the pacer lets it on at each frame as the sound device (or the steady clock)
// allows.
int RunLive(const RunOptions& options, const std::function<void(Session&)>& before_run,
            const Showing& showing, std::uint64_t start_at) {
  Session session(options);
  SayHeadless(showing);
  QuietStart quiet(session, start_at, options.start_at);
  if (before_run) before_run(session);
  // The machine running now: the session's, or after a seek the run sought.
  std::atomic<Machine*> running{&session.machine()};
  package::RunAccount* account = &session.rig().account();
  InterruptWatch interrupts([&running] { running.load()->RequestStop(); });
  std::optional<host::Window> window;
  std::optional<WindowSeeks> seeks;
  if (showing.windowed) {
    auto window_options = WindowOptionsFor(options, session, quiet);
    window_options.program_name = [&account] { return std::string(account->current_program()); };
    if (MaySeek(options)) {
      seeks.emplace(session.rig_options());
      window_options.seek_to = [&seeks](package::FrontEndCommand command, std::uint64_t shown) {
        return seeks->Target(command, shown);
      };
    }
    window.emplace(window_options);
  }
  std::optional<host::AudioOut> audio;
  OpenAudio(audio, options, session.card());

  int code = 0;
  host::RealTimePacer::Stalls stalls;
  if (window) {
    window->ControlAudio(audio ? &*audio : nullptr);
    code = window->Run(session.machine(), [&] { return session.RunCommands(); });
    // Each seek: the run sought, from its frame, in the same window with its own sound.
    std::unique_ptr<package::SoughtRun> sought;
    while (const auto frame = window->sought()) {
      if (interrupts.interrupted()) break;
      audio.reset();
      auto next = seeks->Seek(*frame);
      running = &next->rig().machine();
      if (interrupts.interrupted()) {  // a Ctrl+C while it was sought
        running = &session.machine();
        break;
      }
      account = &next->rig().account();
      sought = std::move(next);
      OpenAudio(audio, options, sought->rig().card(), false);
      window->ControlAudio(audio ? &*audio : nullptr);
      window->ShowFrom(sought->frame() - 1);
      code = window->Run(sought->rig().machine(), [&] { return sought->Play(); });
    }
    stalls = window->stats().stalls;
    window.reset();
    audio.reset();
    sought.reset();
    running = &session.machine();
  } else {
    host::RealTimePacer pacer(session.machine(), audio ? &*audio : nullptr, quiet.first_frame_event());
    if (options.on_real_time) pacer.OnStart(options.on_real_time);
    pacer.OnInput([&session](const package::RunInput& input) { session.NoteInput(input); });
    code = session.RunCommands();
    pacer.Finish();
    stalls = pacer.stalls();
  }
  ReportStalls(stalls);
  audio.reset();
  quiet.End();

  const bool interrupted = interrupts.interrupted() || session.output_closed();
  if (!interrupted) {
    if (const auto refusal = quiet.EndedBeforeItsFrame(session.rig().account())) {
      std::cerr << "demopack: " << *refusal << "\n";
      return 1;
    }
  }
  session.Finish();
  return interrupted ? kInterruptedStatus : code;
}

}  // namespace

int Run(const RunOptions& options, const std::function<void(Session&)>& before_run) {
  const Showing showing = ChooseShowing(options);
  if (!showing.no_display.empty() && options.window_only) {
    Session checked(options);  // a usage error is said first
    std::cerr << "demopack: " << showing.no_display << "\n";
    return kNoDisplayStatus;
  }
  if (!showing.windowed && !options.realtime && options.start_at.empty()) {
    return RunHeadless(options, before_run, showing);
  }
  std::uint64_t start_at = 0;
  if (!options.start_at.empty()) {
    const auto frame = FindFrame(options, "--start-at", options.start_at);
    if (!frame) return kInterruptedStatus;  // interrupted while it looked for the program
    start_at = *frame;
  }
  return RunLive(options, before_run, showing, start_at);
}

}  // namespace demopack::app

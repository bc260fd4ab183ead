#include "app/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app/interrupt_watch.h"
#include "app/output_paths.h"
#include "app/programs.h"
#include "app/terminal_text.h"
#include "content/default_drive.h"
#include "dos/dos.h"
#include "host/audio_out.h"
#include "host/capture_writer.h"
#include "host/display_image.h"
#include "host/indexed_image.h"
#include "host/png_writer.h"
#include "host/wav_writer.h"
#include "host/window.h"
#include "machine/keyboard_layout.h"

namespace demopack::app {

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWithBat(const std::string& command) {
  const auto upper = Upper(command);
  return upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".BAT") == 0 &&
         upper.find(' ') == std::string::npos;
}

}  // namespace

std::vector<std::uint16_t> ParseKeyList(const std::string& text) {
  return keyboard::ParseKeyList(text);  // machine/keyboard_layout.h
}

std::uint16_t ParseCardPort(const std::string& text) {
  std::string digits = Upper(text);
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
    throw std::invalid_argument("--gus: a base port from 210 to 270 (hexadecimal, in steps of 10), "
                                "not \"" + text + "\"");
  }
  return static_cast<std::uint16_t>(port);
}

std::optional<char> DriveLetterOf(std::string_view option) {
  if (option.size() < 3 || option[1] != '=') return std::nullopt;
  const auto letter = static_cast<unsigned char>(option[0]);
  if (!std::isalpha(letter) || letter >= 0x80) return std::nullopt;
  return static_cast<char>(std::toupper(letter));
}

std::string PackageOrphea(std::uint16_t port) {
  const int digit = driver::VirtualGus::ValidBasePort(port) ? (port - 0x200) / 0x10 : 0;
  return std::to_string(digit) + "511100,C:\\SOUND";
}

std::vector<DriveFile> DefaultDriveFiles(std::uint16_t port) {
  std::vector<DriveFile> files;
  for (const auto& file : content::DefaultDrive()) {
    DriveFile copy{std::string(file.dos_path), {file.bytes.begin(), file.bytes.end()}};
    if (copy.dos_path == "DEMO.BAT") {
      // The batch file's ORPHEA line names the card the machine has.
      std::string text(copy.bytes.begin(), copy.bytes.end());
      const std::string set = "SET ORPHEA=";
      const auto at = text.find(set);
      const auto end = at == std::string::npos ? at : text.find("\r\n", at);
      if (end == std::string::npos) throw std::logic_error("DEMO.BAT sets no ORPHEA");
      text.replace(at + set.size(), end - at - set.size(), PackageOrphea(port));
      copy.bytes.assign(text.begin(), text.end());
    }
    files.push_back(std::move(copy));
  }
  return files;
}

void WriteFileChecked(const fs::path& path, std::span<const std::uint8_t> bytes,
                      FileDurability durability) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    }
  }
  if (error == 0 && durability == FileDurability::kOnDisk && ::fsync(fd) != 0 && errno != EINVAL &&
      errno != EROFS) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
  }
}

namespace {

constexpr std::string_view kDrivePrefix = "demopack-drive-";

fs::path HostPathOf(const fs::path& folder, std::string_view dos_path) {
  std::string relative(dos_path);
  for (auto& c : relative) {
    if (c == '\\') c = '/';
  }
  return folder / relative;
}

void WriteDriveFiles(const fs::path& folder, const std::vector<DriveFile>& files,
                     FileDurability durability) {
  for (const auto& file : files) {
    const auto target = HostPathOf(folder, file.dos_path);
    fs::create_directories(target.parent_path());
    WriteFileChecked(target, file.bytes, durability);
  }
}

}  // namespace

std::vector<fs::path> ExportDefaultDrive(const fs::path& folder) {
  const auto files = DefaultDriveFiles();
  std::vector<fs::path> targets;
  for (const auto& file : files) {
    targets.push_back(HostPathOf(folder, file.dos_path));
    std::error_code error;
    if (fs::exists(fs::symlink_status(targets.back(), error))) {
      throw std::runtime_error(targets.back().string() +
                               " is already there (nothing was written; export into a new or "
                               "empty folder)");
    }
  }
  std::error_code error;
  if (fs::exists(folder, error) && !fs::is_directory(folder, error)) {
    throw std::runtime_error(folder.string() + " is not a folder");
  }
  WriteDriveFiles(folder, files, FileDurability::kOnDisk);  // the user's files from now on
  return targets;
}

TemporaryDrive::TemporaryDrive(const std::vector<DriveFile>& files, const fs::path& parent) {
  RemoveLeftovers(parent);
  std::string pattern =
      (parent / (std::string(kDrivePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for a drive in " + parent.string() + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
  RegisterFolderToRemove(path_);
  try {
    WriteDriveFiles(path_, files, FileDurability::kForThisRun);
  } catch (...) {
    UnregisterFolderToRemove(path_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    throw;
  }
}

TemporaryDrive::~TemporaryDrive() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  UnregisterFolderToRemove(path_);
}

int TemporaryDrive::RemoveLeftovers(const fs::path& parent) {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kDrivePrefix, 0) != 0) continue;
    const std::string rest = name.substr(kDrivePrefix.size());
    long pid = 0;
    const auto [at, bad] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (bad != std::errc{} || at == rest.data() || *at != '-' || pid <= 0) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid()) {
      continue;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  return removed;
}

std::vector<std::uint8_t> ReadTuneFile(const std::string& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (!fs::exists(status)) throw std::invalid_argument("--tune: no such file " + path);
  if (fs::is_directory(status)) {
    throw std::invalid_argument("--tune: " + path + " is a folder, not a tune file");
  }
  if (!fs::is_regular_file(status)) {
    throw std::invalid_argument("--tune: " + path + " is not a file");
  }
  // One byte beyond the driver's limit is enough to tell a file that is too large.
  constexpr std::size_t kReadLimit = (16u << 20) + 1;
  const auto size = std::min<std::uintmax_t>(fs::file_size(path, error), kReadLimit);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(error ? 0 : static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in || error) throw std::invalid_argument("--tune: cannot read " + path);
  if (!driver::IsPlayableTune(bytes)) {
    throw std::invalid_argument("--tune: " + path + " is not a tracker module");
  }
  return bytes;
}

struct Session::Outputs {
  std::optional<host::CaptureWriter> capture;
  std::optional<WavWriter> wav;
};

Session::Session(const RunOptions& options, Clock::Mode mode)
    : options_(options), programs_(InstalledPrograms()), outputs_(std::make_unique<Outputs>()) {
  CheckOutputs(OutputsOf(options_), InputsOf(options_));
  const auto keys = ParseKeyList(options_.keys);
  const std::uint16_t port = options_.no_gus ? 0 : ParseCardPort(options_.gus_port);
  if (port != 0) orphea_port_ = port;
  std::optional<std::vector<std::uint8_t>> tune;
  if (!options_.tune_path.empty()) tune = ReadTuneFile(options_.tune_path);

  machine_ = std::make_unique<Machine>(mode);
  dos_ = std::make_unique<Dos>(*machine_);
  for (auto key : keys) machine_->PushKey(key);
  // What DOS and the shell print lands on the text screen and, as text, on standard output
  // (or where the options send it). A closed pipe there ends the run as SIGPIPE would.
  if (options_.console_out) {
    console_ = std::make_unique<TextConsole>(
        *machine_, [out = options_.console_out](std::string_view bytes) { out(TerminalText(bytes)); });
  } else {
    console_ = std::make_unique<TextConsole>(*machine_, TerminalEcho([this] {
                                               output_closed_ = true;
                                               machine_->RequestStop();
                                             }));
  }
  console_->Install();

  auto& drives = dos_->drives();
  bool letters[26] = {};
  for (const auto& option : options_.drives) {
    const auto letter = DriveLetterOf(option);
    if (!letter) throw std::invalid_argument("--drive takes L=DIR, not \"" + option + "\"");
    if (letters[*letter - 'A']) {
      throw std::invalid_argument(std::string("--drive: drive ") + *letter + ": is given twice");
    }
    letters[*letter - 'A'] = true;
    drives.MapOption(option);
  }
  if (!letters['C' - 'A']) {
    default_drive_ = std::make_unique<TemporaryDrive>(DefaultDriveFiles(orphea_port_));
    drives.Map('C', default_drive_->path());
  }
  if (tune) {
    // The tune goes into a private folder under a name BRIO can open, whatever the
    // host file is called.
    char letter = 'D';
    while (letter <= 'Z' && drives.Root(letter)) ++letter;
    if (letter > 'Z') throw std::invalid_argument("--tune: no free drive letter left");
    tune_drive_ = std::make_unique<TemporaryDrive>(std::vector<DriveFile>{{"TUNE.MOD", *tune}});
    drives.Map(letter, tune_drive_->path());
    tune_dos_path_ = std::string(1, letter) + ":\\TUNE.MOD";
  }

  if (port != 0) {
    const auto timing = mode == Clock::Mode::kRealTime ? driver::VirtualGus::Timing::kPulled
                                                       : driver::VirtualGus::Timing::kMachineClock;
    card_ = std::make_unique<driver::VirtualGus>(*machine_, port, timing);
  }
  driver_ = std::make_unique<driver::SoundDriver>(*machine_, card_.get());

  if (!options_.capture_path.empty()) {
    outputs_->capture.emplace(options_.capture_path);
    outputs_->capture->Attach(*machine_);
  }
  if (!options_.wav_path.empty()) {
    if (!card_) throw std::invalid_argument("--wav needs a sound card (drop --no-gus)");
    outputs_->wav.emplace(options_.wav_path);
    card_->AddSink([this](std::span<const std::int16_t> s) { outputs_->wav->Append(s); });
  }

  shell_ = std::make_unique<Shell>(*dos_, programs_);
  for (const auto& command : CommandsToRun()) CheckCommand(command);
}

Session::~Session() = default;

std::vector<std::string> Session::CommandsToRun() const {
  std::vector<std::string> commands;
  if (tune_dos_path_) {
    // The tune plays under what follows, as the package's own does.
    commands = {"@SET ORPHEA=" + PackageOrphea(orphea_port_), "@BRIO " + *tune_dos_path_};
    if (options_.commands.empty()) {
      for (const char* line : {"@RECFILL", "@GLOWTYPE", "@HYPZOOM", "@LOGOSHOW", "@HOLD 4"}) {
        commands.emplace_back(line);
      }
    }
  } else if (options_.commands.empty()) {
    commands = {"C:\\DEMO.BAT"};
  }
  commands.insert(commands.end(), options_.commands.begin(), options_.commands.end());
  return commands;
}

void Session::CheckCommand(const std::string& command) const {
  if (EndsWithBat(command)) {
    if (!dos_->drives().Resolve(command)) {
      throw std::invalid_argument("no batch file " + command + " on the machine's drives");
    }
    return;
  }
  if (const auto unknown = shell_->UnknownCommand(command)) {
    throw std::invalid_argument("no program or batch file named \"" + *unknown +
                                "\" (demopack list shows the programs)");
  }
}

int Session::RunCommands() {
  int code = 0;
  try {
    for (const auto& command : CommandsToRun()) {
      code = EndsWithBat(command) ? shell_->RunBatch(command) : shell_->RunLine(command);
    }
  } catch (const MachineStopped&) {
    return 0;
  }
  return code;
}

void Session::Finish() {
  if (outputs_->capture) outputs_->capture->Finish(*machine_);
  if (!options_.screenshot_path.empty()) {
    WritePng(options_.screenshot_path, host::RenderDisplay(*machine_).image());
  }
  if (outputs_->wav) outputs_->wav->Close();
}

namespace {

std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The line a headless run ends with on a terminal.
void Summarise(Machine& machine, std::chrono::steady_clock::duration wall) {
  if (::isatty(STDERR_FILENO) == 0) return;
  const double machine_seconds =
      static_cast<double>(machine.clock().Now()) / static_cast<double>(timing::kDotClockHz);
  const double wall_seconds = std::chrono::duration<double>(wall).count();
  char line[256];
  std::snprintf(line, sizeof line,
                "demopack: %s frames, %.1f s of machine time, in %.2f s; --screenshot, "
                "--capture, --wav or demopack record keep what it showed\n",
                Grouped(machine.frames_started()).c_str(), machine_seconds, wall_seconds);
  std::fputs(line, stderr);
}

}  // namespace

int Run(const RunOptions& options, const std::function<void(Session&)>& before_run) {
  bool windowed = !options.headless;
  if (windowed) {
    if (const auto display = host::CheckDisplay(); !display.available) {
      if (options.window_only) {
        std::cerr << "demopack: " << display.problem << "\n";
        return kNoDisplayStatus;
      }
      std::cerr << "demopack: " << display.problem << ", running headless\n";
      windowed = false;
    }
  }
  if (!windowed && !options.realtime) {
    const auto start = std::chrono::steady_clock::now();
    Session session(options, Clock::Mode::kVirtual);
    if (before_run) before_run(session);
    InterruptWatch interrupts(session.machine());
    const int code = session.RunCommands();
    session.Finish();
    Summarise(session.machine(), std::chrono::steady_clock::now() - start);
    return interrupts.interrupted() || session.output_closed() ? kInterruptedStatus : code;
  }

  Session session(options, Clock::Mode::kRealTime);
  if (before_run) before_run(session);
  InterruptWatch interrupts(session.machine());
  const ProgramTable installed = InstalledPrograms();
  std::optional<host::Window> window;
  if (windowed) {  // before the audio device (host/window.h)
    host::WindowOptions window_options;
    window_options.fullscreen = options.fullscreen;
    window_options.scale = options.scale;
    window_options.integer_scaling = options.integer_scaling;
    window_options.keep_open = options.keep_open;
    window_options.program_name = [&] { return RunningProgramName(session.dos(), installed); };
    window.emplace(window_options);
  }
  std::optional<host::AudioOut> audio;
  if (session.card() != nullptr) {
    audio.emplace(*session.card(), host::AudioOptions{options.mute, options.volume});
    if (!options.mute && !audio->error().empty()) {
      std::cerr << "demopack: no sound device; running without sound\n";
    }
  }
  int code = 0;
  if (window) {
    window->ControlAudio(audio ? &*audio : nullptr);
    code = window->Run(session.machine(), [&] { return session.RunCommands(); });
    window.reset();
  } else {
    code = session.RunCommands();
  }
  audio.reset();
  if (session.card() != nullptr) {
    session.card()->CatchUpSinks(session.machine().frames_started() * timing::kTicksPerFrame);
  }
  session.Finish();
  return interrupts.interrupted() || session.output_closed() ? kInterruptedStatus : code;
}

}  // namespace demopack::app

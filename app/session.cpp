#include "app/session.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app/interrupt_watch.h"
#include "app/programs.h"
#include "content/default_drive.h"
#include "dos/dos.h"
#include "host/audio_out.h"
#include "host/capture_writer.h"
#include "host/display_image.h"
#include "host/indexed_image.h"
#include "host/png_writer.h"
#include "host/wav_writer.h"
#include "host/window.h"

namespace demopack::app {

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

constexpr std::size_t kMaxKeys = 256;

bool EndsWithBat(const std::string& command) {
  const auto upper = Upper(command);
  return upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".BAT") == 0 &&
         upper.find(' ') == std::string::npos;
}

}  // namespace

std::vector<std::uint16_t> ParseKeyList(const std::string& text) {
  std::vector<std::uint16_t> keys;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (keys.size() == kMaxKeys) throw std::invalid_argument("--keys takes at most 256 keys");
    const auto name = Upper(item);
    if (name == "ENTER") {
      keys.push_back(0x1C0D);
    } else if (name == "SPACE") {
      keys.push_back(0x3920);
    } else if (name == "ESC") {
      keys.push_back(0x011B);
    } else if (item.size() == 1 && std::isprint(static_cast<unsigned char>(item[0]))) {
      keys.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(item[0])));
    } else {
      throw std::invalid_argument("unknown key \"" + item +
                                  "\" in --keys (use single characters, Enter, Space or Esc)");
    }
  }
  return keys;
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
    throw std::invalid_argument(
        "--gus takes a base port from 210 to 270 (hexadecimal, in steps "
        "of 10), not \"" +
        text + "\"");
  }
  return static_cast<std::uint16_t>(port);
}

TemporaryDrive::TemporaryDrive() {
  std::string pattern = (fs::temp_directory_path() / "demopack-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for the default drive C: in " +
                             fs::temp_directory_path().string());
  }
  path_ = pattern;
  for (const auto& file : content::DefaultDrive()) {
    std::string relative(file.dos_path);
    for (auto& c : relative) {
      if (c == '\\') c = '/';
    }
    const auto target = path_ / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
  }
}

TemporaryDrive::~TemporaryDrive() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

struct Session::Outputs {
  std::optional<host::CaptureWriter> capture;
  std::optional<WavWriter> wav;
};

Session::Session(const RunOptions& options, Clock::Mode mode)
    : options_(options), programs_(InstalledPrograms()), outputs_(std::make_unique<Outputs>()) {
  const auto keys = ParseKeyList(options_.keys);
  const std::uint16_t port = options_.no_gus ? 0 : ParseCardPort(options_.gus_port);

  machine_ = std::make_unique<Machine>(mode);
  dos_ = std::make_unique<Dos>(*machine_);
  for (auto key : keys) machine_->PushKey(key);
  // What DOS and the shell print lands on the text screen and on standard output.
  console_ = std::make_unique<TextConsole>(*machine_, TextConsole::EchoToStandardOutput());
  console_->Install();

  auto& drives = dos_->drives();
  bool c_given = false;
  for (const auto& option : options_.drives) {
    drives.MapOption(option);
    if (!option.empty() && std::toupper(static_cast<unsigned char>(option[0])) == 'C') {
      c_given = true;
    }
  }
  if (!c_given) {
    default_drive_ = std::make_unique<TemporaryDrive>();
    drives.Map('C', default_drive_->path());
  }
  if (!options_.tune_path.empty()) {
    const fs::path tune = options_.tune_path;
    if (!fs::is_regular_file(tune)) {
      throw std::invalid_argument("--tune: no such file " + options_.tune_path);
    }
    char letter = 'D';
    while (letter <= 'Z' && drives.Root(letter)) ++letter;
    if (letter > 'Z') throw std::invalid_argument("--tune: no free drive letter left");
    drives.Map(letter, fs::absolute(tune).parent_path());
    tune_dos_path_ = std::string(1, letter) + ":\\" + tune.filename().string();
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
  if (!options_.commands.empty()) return options_.commands;
  if (tune_dos_path_) {
    return {"@ECHO OFF",
            "SET ORPHEA=2511100,C:\\SOUND",
            "BRIO " + *tune_dos_path_,
            "RECFILL",
            "GLOWTYPE",
            "HYPZOOM",
            "LOGOSHOW",
            "HOLD 4"};
  }
  return {"C:\\DEMO.BAT"};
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

int Run(const RunOptions& options) {
  bool windowed = !options.headless;
  if (windowed && !host::DisplayAvailable()) {
    std::cerr << "demopack: no display found, running headless\n";
    windowed = false;
  }
  if (!windowed && !options.realtime) {
    Session session(options, Clock::Mode::kVirtual);
    InterruptWatch interrupts(session.machine());
    const int code = session.RunCommands();
    session.Finish();
    return interrupts.interrupted() ? kInterruptedStatus : code;
  }

  Session session(options, Clock::Mode::kRealTime);
  InterruptWatch interrupts(session.machine());
  std::optional<host::AudioOut> audio;
  if (session.card() != nullptr) {
    audio.emplace(*session.card(), host::AudioOptions{options.mute, options.volume});
    if (!options.mute && !audio->error().empty()) {
      std::cerr << "demopack: no sound: " << audio->error() << "\n";
    }
  }
  int code = 0;
  if (windowed) {
    host::WindowOptions window;
    window.fullscreen = options.fullscreen;
    code = host::RunInWindow(
        session.machine(), [&] { return session.RunCommands(); }, window);
  } else {
    code = session.RunCommands();
  }
  audio.reset();
  session.Finish();
  return interrupts.interrupted() ? kInterruptedStatus : code;
}

}  // namespace demopack::app

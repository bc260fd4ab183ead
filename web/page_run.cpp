#include "web/page_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/programs.h"
#include "content/default_drive.h"

namespace demopack::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDriveFolder = "/demopack/drive_c";
constexpr const char* kBiosKeysGate = "BIOS.KEYS";
// Frames kept for the page: enough to cover the sound lead (0.1 s) and the audio
// output's own latency.
constexpr std::size_t kKeptFrames = 32;
// On ?clock=virtual the machine lets the page run after this much work.
constexpr double kVirtualSliceMs = 25.0;

std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsBatch(const std::string& command) {
  const auto upper = Upper(command);
  return upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".BAT") == 0 &&
         upper.find(' ') == std::string::npos;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void UnpackDefaultDrive(const std::string& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  for (const auto& file : content::DefaultDrive()) {
    std::string relative(file.dos_path);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const fs::path target = fs::path(folder) / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
  }
}

std::string CheckTune(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (driver::IsPlayableTune(bytes)) return {};
  return name + " is not a tracker module";
}

PageRun::PageRun(const PageRunOptions& options, PageLink& link)
    : options_(options), link_(link), programs_(app::InstalledPrograms()) {
  machine_ = std::make_unique<Machine>(Clock::Mode::kVirtual);
  dos_ = std::make_unique<Dos>(*machine_);
  console_ = std::make_unique<TextConsole>(*machine_);
  console_->Install();

  UnpackDefaultDrive(kDriveFolder);
  auto& drives = dos_->drives();
  drives.Map('C', kDriveFolder);
  if (!options_.tune_host_path.empty()) {
    const fs::path tune = options_.tune_host_path;
    if (!fs::is_regular_file(tune)) throw std::invalid_argument("no tune " + tune.string());
    drives.Map('D', tune.parent_path());
    has_tune_ = true;
  }

  card_ = std::make_unique<driver::VirtualGus>(*machine_, 0x220,
                                               driver::VirtualGus::Timing::kMachineClock);
  driver_ = std::make_unique<driver::SoundDriver>(*machine_, card_.get());
  sound_sink_ = card_->AddSink([this](std::span<const std::int16_t> samples) {
    if (recorded_.size() < sound_wanted_ * 2) {
      const auto room = static_cast<std::size_t>(sound_wanted_ * 2 - recorded_.size());
      const auto take = std::min<std::size_t>(room, samples.size());
      recorded_.insert(recorded_.end(), samples.begin(), samples.begin() + take);
    }
    if (!options_.virtual_clock) pending_sound_.insert(pending_sound_.end(), samples.begin(), samples.end());
  });

  frame_observer_ = machine_->AddFrameObserver([this](const FrameEvent& event) { OnFrame(event); });
  if (!options_.virtual_clock) {
    // On the page's clock a key wait lasts until the visitor presses a key, and the
    // machine's time (its sound, its frames) goes on meanwhile.
    keys_gate_ = machine_->RegisterGate(kBiosKeysGate, [this](Machine&, Registers& regs, std::uint16_t) {
      if (regs.ah() == 0x00 || regs.ah() == 0x10) WaitForKey(regs);
    });
  }

  shell_ = std::make_unique<Shell>(*dos_, programs_);
  for (const auto& command : CommandsToRun()) {
    if (IsBatch(command)) continue;
    if (const auto unknown = shell_->UnknownCommand(command)) {
      throw std::invalid_argument("no program named \"" + *unknown + "\" on the machine");
    }
  }
}

PageRun::~PageRun() = default;

// The package's DEMO.BAT, or the programs the page names; with the visitor's tune,
// BRIO plays it under them.
std::vector<std::string> PageRun::CommandsToRun() const {
  std::vector<std::string> commands;
  if (has_tune_) {
    const std::string name = fs::path(options_.tune_host_path).filename().string();
    commands = {"@SET ORPHEA=2511100,C:\\SOUND", "@BRIO D:\\" + name};
    if (options_.commands.empty()) {
      commands.insert(commands.end(), {"@RECFILL", "@GLOWTYPE", "@HYPZOOM", "@LOGOSHOW", "@HOLD 4"});
    }
  } else if (options_.commands.empty()) {
    commands = {"C:\\DEMO.BAT"};
  }
  commands.insert(commands.end(), options_.commands.begin(), options_.commands.end());
  return commands;
}

int PageRun::Run() {
  int code = 0;
  last_pause_ms_ = NowMs();
  try {
    for (const auto& command : CommandsToRun()) {
      code = IsBatch(command) ? shell_->RunBatch(command) : shell_->RunLine(command);
    }
  } catch (const MachineStopped&) {
    code = 0;
  }
  FinishPicking();
  if (!pending_sound_.empty()) {
    link_.Sound(pending_sound_);
    pending_sound_.clear();
  }
  return code;
}

void PageRun::OnFrame(const FrameEvent& event) {
  Keep(event);
  if (!wanted_frames_.empty()) PickIfWanted(++frames_written_, event.frame_buffer, *event.dac);
  if (event.number + 1 == hold_at_) {
    link_.Held(hold_at_);
    Pause();
  }
  if (options_.virtual_clock) {
    if (NowMs() - last_pause_ms_ >= kVirtualSliceMs) Pause();
    return;
  }
  while (card_->frames_produced() >= link_.SoundTarget() && !link_.StopWanted()) Pause();
  if (link_.StopWanted()) machine_->RequestStop();
}

void PageRun::Pause() {
  if (!pending_sound_.empty()) {
    link_.Sound(pending_sound_);
    pending_sound_.clear();
  }
  link_.Wait();
  last_pause_ms_ = NowMs();
  if (link_.StopWanted()) machine_->RequestStop();
}

void PageRun::WaitForKey(Registers& regs) {
  while (true) {
    if (const auto key = link_.NextKey(); key != 0) {
      regs.ax = key;
      return;
    }
    if (link_.StopWanted()) throw MachineStopped{};
    machine_->AdvanceTo(machine_->clock().Now() + timing::kTicksPerFrame);
  }
}

void PageRun::Keep(const FrameEvent& event) {
  KeptFrame frame;
  if (kept_.size() == kKeptFrames) {
    frame = std::move(kept_.front());
    kept_.pop_front();
  }
  frame.at = event.at;
  host::CopySnapshot(event, frame.snapshot);
  kept_.push_back(std::move(frame));
}

const KeptFrame* PageRun::FrameAt(Ticks at) const {
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->at <= at) return &*it;
  }
  return nullptr;
}

const KeptFrame* PageRun::NewestFrame() const {
  return kept_.empty() ? nullptr : &kept_.back();
}

void PageRun::PickIfWanted(std::uint64_t number, std::span<const std::uint8_t> frame_buffer,
                           const Dac& dac) {
  if (wanted_frames_.contains(number)) {
    PickedFrame picked;
    picked.number = number;
    const auto dac_bytes = DacBytes(dac);
    picked.bytes.assign(dac_bytes.begin(), dac_bytes.end());
    picked.bytes.insert(picked.bytes.end(), frame_buffer.begin(), frame_buffer.end());
    picked_.push_back(std::move(picked));
  }
  last_pixels_.assign(frame_buffer.begin(), frame_buffer.end());
  last_dac_ = dac;
}

// As a capture ends: one more frame when the picture changed after the last frame.
void PageRun::FinishPicking() {
  if (wanted_frames_.empty()) return;
  if (frames_written_ == 0) {
    last_pixels_.assign(vga::kFrameBytes, 0);
    last_dac_ = DefaultPalette();
  }
  const auto fb = machine_->memory().View(vga::kFrameBase, vga::kFrameBytes);
  const auto& dac = machine_->dac().entries();
  if (!std::equal(fb.begin(), fb.end(), last_pixels_.begin()) || dac != last_dac_) {
    PickIfWanted(++frames_written_, fb, dac);
  }
}

}  // namespace demopack::web

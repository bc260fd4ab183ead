/*
 * Runs a package's commands on a rig and passes pictures and sound to a page through a PageLink.
 * The constructor hooks a sound sink and a frame observer into the rig, and Run then drives the
 * commands while those callbacks fill the buffers. OnFrame sets the pace: it keeps the frame, then
 * decides whether to wait in Pause, by elapsed work on the virtual clock or by sound produced
 * otherwise. PickFrames and RecordSound must come before Run, since counting and recording start
 * with the first frame and sample.
 */
#include "web/page_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "display/closing_frame.h"
#include "package/tune.h"

namespace demopack::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBiosKeysGate = "BIOS.KEYS";
// Frames kept for the page: enough to cover the sound lead (0.1 s) and the audio
// output's own latency.
constexpr std::size_t kKeptFrames = 32;
// On ?clock=virtual the machine lets the page run after this much work.
constexpr double kVirtualSliceMs = 25.0;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string CheckTune(std::span<const std::uint8_t> bytes, const std::string& name) {
  return package::TuneRefusal(bytes, name).value_or("");
}

PageRun::PageRun(const PageRunOptions& options, PageLink& link) : options_(options), link_(link) {
  package::RigOptions rig;
  rig.card_timing = driver::VirtualGus::Timing::kMachineClock;
  rig.commands = options_.commands;
  if (!options_.tune_host_path.empty()) rig.tune = package::ReadTuneFile(options_.tune_host_path);
  rig_ = std::make_unique<package::Rig>(std::move(rig));
  auto& machine = rig_->machine();

  // The callbacks capture `this`, so their registrations must end before the buffers they write
  // to.
  sound_sink_ = rig_->card()->AddSink([this](std::span<const std::int16_t> samples) {
    // Two samples make one stereo frame: with 100 frames wanted and 150 samples recorded, a block
    // of 128 adds only its first 50.
    if (recorded_.size() < sound_wanted_ * 2) {
      const auto room = static_cast<std::size_t>(sound_wanted_ * 2 - recorded_.size());
      const auto take = std::min<std::size_t>(room, samples.size());
      recorded_.insert(recorded_.end(), samples.begin(), samples.begin() + take);
    }
    if (!options_.virtual_clock) pending_sound_.insert(pending_sound_.end(), samples.begin(), samples.end());
  });

  frame_observer_ = machine.AddFrameObserver([this](const FrameEvent& event) { OnFrame(event); });
  if (!options_.virtual_clock) {
    // On the page's clock a key wait lasts until the visitor presses a key, and the
    // machine's time (its sound, its frames) goes on meanwhile.
    keys_gate_ = machine.RegisterGate(kBiosKeysGate, [this](Machine&, Registers& regs, std::uint16_t) {
      if (regs.ah() == 0x00 || regs.ah() == 0x10) WaitForKey(regs);
    });
  }
}

PageRun::~PageRun() = default;

int PageRun::Run() {
  // Starts the first slice here; left at 0, the first virtual-clock frame would pause at once.
  last_pause_ms_ = NowMs();
  const int code = rig_->RunCommands();
  KeepClosingFrame();
  if (!pending_sound_.empty()) {
    link_.Sound(pending_sound_);
    pending_sound_.clear();
  }
  return code;
}

void PageRun::OnFrame(const FrameEvent& event) {
  Keep(event);
  if (!wanted_frames_.empty()) PickIfWanted(++frames_written_, event.frame_buffer, *event.dac);
  // Event numbers count from 0 and hold_at_ from 1, so HoldAt(1) matches event 0 and the default 0
  // holds nowhere.
  if (event.number + 1 == hold_at_) {
    link_.Held(hold_at_);
    Pause();
  }
  if (options_.virtual_clock) {
    if (NowMs() - last_pause_ms_ >= kVirtualSliceMs) Pause();
    return;
  }
  while (rig_->card()->frames_produced() >= link_.SoundTarget() && !link_.StopWanted()) Pause();
  if (link_.StopWanted()) rig_->machine().RequestStop();
}

void PageRun::Pause() {
  if (!pending_sound_.empty()) {
    link_.Sound(pending_sound_);
    pending_sound_.clear();
  }
  // Sound goes out before the wait, so the page has it while it runs.
  link_.Wait();
  // Taken after the wait, so time spent in the page does not count towards the next slice.
  last_pause_ms_ = NowMs();
  if (link_.StopWanted()) rig_->machine().RequestStop();
}

void PageRun::WaitForKey(Registers& regs) {
  while (true) {
    if (const auto key = link_.NextKey(); key != 0) {
      regs.ax = key;
      return;
    }
    // Checked on each pass, since no key may ever come; the throw leaves the key wait without
    // setting AX.
    if (link_.StopWanted()) throw MachineStopped{};
    auto& machine = rig_->machine();
    machine.AdvanceTo(machine.clock().Now() + timing::kTicksPerFrame);
  }
}

// A reused frame still carries its old time and picture, so the caller must overwrite both. Reuse
// also means a pointer from FrameAt or NewestFrame goes stale once 32 newer frames have been kept.
KeptFrame& PageRun::NewKeptFrame() {
  KeptFrame frame;
  if (kept_.size() == kKeptFrames) {  // the oldest one's storage is used again
    frame = std::move(kept_.front());
    kept_.pop_front();
  }
  kept_.push_back(std::move(frame));
  return kept_.back();
}

void PageRun::Keep(const FrameEvent& event) {
  auto& frame = NewKeptFrame();
  frame.at = event.at;
  host::CopySnapshot(event, frame.snapshot);
}

const KeptFrame* PageRun::FrameAt(Ticks at) const {
  // Searches from the newest back: with frames at 100, 200 and 300, time 250 gives the one at 200.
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
}

// As every run ends: the closing frame, when the display changed after the last frame
// (the logo LOGOSHOW leaves, what MEM printed), is shown and picked like the others.
void PageRun::KeepClosingFrame() {
  auto& machine = rig_->machine();
  if (!host::ClosingFrame(machine, kept_.empty() ? nullptr : &kept_.back().snapshot)) return;
  if (!wanted_frames_.empty()) {
    // Takes the next capture number: after 70 counted frames the closing one is 71.
    PickIfWanted(++frames_written_, machine.memory().View(vga::kFrameBase, vga::kFrameBytes),
                 machine.dac().entries());
  }
  auto& frame = NewKeptFrame();
  frame.at = machine.clock().Now();
  host::CopySnapshot(machine, frame.snapshot);
}

}  // namespace demopack::web

#include "web/page_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "display/capture_frame.h"
#include "display/closing_frame.h"
#include "package/tune.h"
#include "shell/program_table.h"

namespace demopack::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBiosKeysGate = "BIOS.KEYS";
constexpr const char* kBiosVideoGate = "BIOS.VIDEO";
constexpr std::uint8_t kDosExit = 0x4C;
constexpr std::uint8_t kDosStayResident = 0x31;
constexpr std::uint32_t kNoProcess = 0x10000;  // no segment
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

PageRun::PageRun(const PageRunOptions& options, PageLink& link)
    : options_(options), link_(link), quiet_(options.start_at >= 1) {
  package::RigOptions rig;
  rig.card_timing = driver::VirtualGus::Timing::kMachineClock;
  rig.commands = options_.commands;
  if (!options_.tune_host_path.empty()) rig.tune = package::ReadTuneFile(options_.tune_host_path);
  rig_ = std::make_unique<package::Rig>(std::move(rig));
  auto& machine = rig_->machine();

  if (options_.listen) sound_sink_ = rig_->card()->AddSink([this](std::span<const std::int16_t> samples) {
    if (quiet_) return;  // rendered, so that the music is where it belongs, but unheard
    if (recorded_.size() < sound_wanted_ * 2) {
      const auto room = static_cast<std::size_t>(sound_wanted_ * 2 - recorded_.size());
      const auto take = std::min<std::size_t>(room, samples.size());
      recorded_.insert(recorded_.end(), samples.begin(), samples.begin() + take);
    }
    if (!options_.virtual_clock) pending_sound_.insert(pending_sound_.end(), samples.begin(), samples.end());
  });

  program_watch_registration_ = machine.AddTimedDevice(&program_watch_);
  // The kernel's and the video BIOS's routines, as they are, with a look at who calls.
  dos_watch_ = machine.RegisterGate(Dos::kGateName, [this](Machine&, Registers& regs, std::uint16_t) {
    NoteProgram();
    // A program that ends (or stays resident) is no longer running, so the same
    // program started again makes a chapter of its own.
    if (regs.ah() == kDosExit || regs.ah() == kDosStayResident) {
      running_name_.clear();
      watched_psp_ = kNoProcess;
    }
    rig_->dos().Service(regs);
  });
  video_watch_ = machine.RegisterGate(kBiosVideoGate, [this](Machine& m, Registers& regs, std::uint16_t) {
    NoteProgram();
    if (regs.ah() != 0x00) return;
    if (!candidates_.empty() && !running_name_.empty()) candidates_.back().set_mode = true;
    m.SetVideoMode(regs.al());
  });
  frame_observer_ = machine.AddFrameObserver([this](const FrameEvent& event) { OnFrame(event); });
  if (!options_.virtual_clock) {
    // On the page's clock a key wait lasts until the visitor presses a key, and the
    // machine's time (its sound, its frames) goes on meanwhile.
    // On the way to the frame it starts at, a key wait ends at once, as headless.
    keys_gate_ = machine.RegisterGate(kBiosKeysGate, [this](Machine& m, Registers& regs, std::uint16_t) {
      if (regs.ah() != 0x00 && regs.ah() != 0x10) return;
      if (quiet_) {
        regs.ax = m.WaitKey();
      } else {
        WaitForKey(regs);
      }
    });
  }
}

PageRun::~PageRun() = default;

int PageRun::Run() {
  last_pause_ms_ = NowMs();
  const int code = rig_->RunCommands();
  ended_ = true;
  KeepClosingFrame();
  // A run that ended before the frame it was to be seen from is seen from its end.
  if (quiet_) Arrive(rig_->machine().clock().Now());
  if (!pending_sound_.empty()) {
    link_.Sound(pending_sound_);
    pending_sound_.clear();
  }
  return code;
}

void PageRun::OnFrame(const FrameEvent& event) {
  const auto number = ++frames_written_;
  StartChapter(number, event.at);
  if (quiet_ && link_.Quiet(number)) {
    rig_->machine().RequestStop();
    return;
  }
  if (quiet_ && number >= options_.start_at) Arrive(event.at);
  // Far ahead of the frame it is to be seen from, a run keeps no pictures: nobody looks
  // at them, and copying them is a tenth of the way there.
  if (!quiet_ || number + kKeptFrames >= options_.start_at) Keep(event, number);
  if (!wanted_frames_.empty()) PickIfWanted(number, event.frame_buffer, *event.dac);
  if (options_.stop_after != 0 && number >= options_.stop_after) {
    rig_->machine().RequestStop();
    return;
  }
  if (quiet_) return;  // on the way to the first frame seen: flat out, no turns
  if (number == hold_at_) {
    link_.Held(hold_at_);
    Pause();
  }
  if (options_.virtual_clock) {
    if (NowMs() - last_pause_ms_ >= kVirtualSliceMs) Pause();
    return;
  }
  // (A seek ahead during the wait makes the run quiet again: on it goes.)
  while (!quiet_ && rig_->card()->frames_produced() - origin_sample_ >= link_.SoundTarget() &&
         !link_.StopWanted()) {
    Pause();
  }
  if (link_.StopWanted()) rig_->machine().RequestStop();
}

// Looked at whenever the machine's time moves, at every DOS call and at every video
// BIOS call, so that a program that shows no frame of its own while it runs (a picture
// drawn at once and left for the next program) is seen too. Programs started since the
// last frame are candidates for the next one's chapter: the latest that set a video mode
// has it (a program that only waits on the picture before it, or a resident one that
// prints a line, gives way to one that draws), or the latest when none did. The
// shell's own frames, between two programs, belong to the one before.
void PageRun::NoteProgram() {
  const auto psp = rig_->dos().current_psp();
  if (psp == watched_psp_) return;  // the same process as last time
  watched_psp_ = psp;
  auto name = RunningProgramName(rig_->dos(), rig_->programs());
  if (name == running_name_) return;
  running_name_ = name;
  if (!name.empty()) candidates_.push_back(Candidate{std::move(name)});
}

void PageRun::StartChapter(std::uint64_t number, Ticks at) {
  if (candidates_.empty()) return;
  auto chosen = std::find_if(candidates_.rbegin(), candidates_.rend(),
                             [](const Candidate& c) { return c.set_mode; });
  if (chosen == candidates_.rend()) chosen = candidates_.rbegin();
  chapters_.push_back(Chapter{chosen->name, number, at});
  candidates_.clear();
}

void PageRun::ProgramWatch::AdvanceTo(Ticks) { run.NoteProgram(); }

void PageRun::Arrive(Ticks at) {
  quiet_ = false;
  origin_ticks_ = at;
  origin_sample_ = rig_->card() != nullptr ? rig_->card()->frames_produced() : 0;
  last_pause_ms_ = NowMs();
  link_.Arrived(frames_written_);
}

bool PageRun::SeekAhead(std::uint64_t number) {
  if (ended_ || turned_ || quiet_ || number <= frames_written_) return false;
  options_.start_at = number;
  quiet_ = true;
  pending_sound_.clear();
  recorded_.clear();
  return true;
}

bool PageRun::GoOnTo(std::uint64_t number) {
  if (ended_ || turned_ || !quiet_ || number < frames_written_) return false;
  options_.start_at = number;
  pending_sound_.clear();
  recorded_.clear();
  return true;
}

void PageRun::Pause() {
  if (!pending_sound_.empty()) {
    link_.Sound(pending_sound_);
    pending_sound_.clear();
  }
  link_.Wait();
  last_pause_ms_ = NowMs();
  if (link_.StopWanted()) rig_->machine().RequestStop();
}

void PageRun::WaitForKey(Registers& regs) {
  while (true) {
    if (const auto key = link_.NextKey(); key != 0) {
      turned_ = true;
      regs.ax = key;
      return;
    }
    if (link_.StopWanted()) throw MachineStopped{};
    // Time spent waiting is time a headless run does not spend: from here on the
    // run's frames are its own.
    turned_ = true;
    auto& machine = rig_->machine();
    machine.AdvanceTo(machine.clock().Now() + timing::kTicksPerFrame);
  }
}

KeptFrame& PageRun::NewKeptFrame() {
  KeptFrame frame;
  if (kept_.size() == kKeptFrames) {  // the oldest one's storage is used again
    frame = std::move(kept_.front());
    kept_.pop_front();
  }
  kept_.push_back(std::move(frame));
  return kept_.back();
}

void PageRun::Keep(const FrameEvent& event, std::uint64_t number) {
  auto& frame = NewKeptFrame();
  frame.at = event.at;
  frame.number = number;
  display::CopySnapshot(event, frame.snapshot);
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
    display::ComposeCaptureFrame(frame_buffer, dac, picked.bytes);
    picked_.push_back(std::move(picked));
  }
}

// As every run ends: the closing frame, when the display changed after the last frame
// (the logo LOGOSHOW leaves, what MEM printed), is shown and picked like the others.
void PageRun::KeepClosingFrame() {
  auto& machine = rig_->machine();
  if (options_.stop_after != 0 && frames_written_ >= options_.stop_after) return;
  if (frames_written_ > 0 && (kept_.empty() || kept_.back().number != frames_written_)) {
    // Ended far before the frame it was to be seen from: without the last frame's
    // picture there is no telling a closing frame, and the run is seen from its end as
    // the display shows it.
    auto& frame = NewKeptFrame();
    frame.at = machine.clock().Now();
    frame.number = frames_written_;
    display::CopySnapshot(machine, frame.snapshot);
    return;
  }
  if (!display::ClosingFrame(machine, kept_.empty() ? nullptr : &kept_.back().snapshot)) return;
  const auto number = ++frames_written_;
  StartChapter(number, machine.clock().Now());
  if (quiet_) Arrive(machine.clock().Now());
  if (!wanted_frames_.empty()) {
    PickIfWanted(number, machine.memory().View(vga::kFrameBase, vga::kFrameBytes),
                 machine.dac().entries());
  }
  auto& frame = NewKeptFrame();
  frame.at = machine.clock().Now();
  frame.number = number;
  display::CopySnapshot(machine, frame.snapshot);
}

namespace {

// The options of a quick run: on virtual time, unheard, seen from its start.
PageRunOptions QuickRun(PageRunOptions options) {
  options.virtual_clock = true;
  options.listen = false;
  options.start_at = 0;
  options.stop_after = 0;
  return options;
}

}  // namespace

RunSurvey SurveyRun(PageRunOptions options) {
  SilentLink link;
  PageRun run(QuickRun(std::move(options)), link);
  run.Run();
  RunSurvey survey;
  survey.chapters = run.chapters();
  survey.frames = run.frames_shown();
  if (const auto* last = run.NewestFrame()) survey.end = last->at;
  return survey;
}

std::optional<KeptFrame> StillOfFrame(PageRunOptions options, std::uint64_t number) {
  SilentLink link;
  options = QuickRun(std::move(options));
  options.stop_after = number;
  PageRun run(options, link);
  run.Run();
  for (const auto& frame : run.kept_frames()) {
    if (frame.number == number) return frame;
  }
  if (const auto* last = run.NewestFrame()) return *last;
  return std::nullopt;
}

}  // namespace demopack::web

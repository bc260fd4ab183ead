#include "web/page_run.h"

#include <algorithm>
#include <chrono>

#include "display/capture_frame.h"
#include "package/tune.h"

namespace demopack::web {

namespace {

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

// The machine time frame `number` begins to be shown, where its sound begins.
Ticks StartOf(std::uint64_t number) {
  return number <= 1 ? 0 : package::RunAccount::EndOf(number - 1);
}

}  // namespace

std::string CheckTune(std::span<const std::uint8_t> bytes, const std::string& name) {
  return package::TuneRefusal(bytes, name).value_or("");
}

PageRun::PageRun(const PageRunOptions& options, PageLink& link)
    : options_(options), link_(link), quiet_(options.start_at >= 1) {
  package::RigOptions rig;
  rig.commands = options_.commands;
  if (!options_.tune_host_path.empty()) rig.tune = package::ReadTuneFile(options_.tune_host_path);
  rig_ = std::make_unique<package::Rig>(std::move(rig));

  if (options_.listen) {
    sound_sink_ = rig_->card()->AddSink([this](std::span<const std::int16_t> samples) { OnSound(samples); });
  }
  frames_ = rig_->account().OnFrame([this](const package::AccountedFrame& frame) { OnFrame(frame); });
  if (!options_.virtual_clock) {
    // On the page's clock a key wait lasts until the visitor presses a key, and the
    // machine's time (its sound, its frames) goes on meanwhile. On the way to the frame
    // it starts at, a key wait ends at once, as headless.
    key_source_ = rig_->machine().AddKeySource([this] { return KeyForWait(); });
  }
}

PageRun::PageRun(const PageRunOptions& options, std::unique_ptr<PageLink> link)
    : PageRun(options, *link) {
  own_link_ = std::move(link);
}

PageRun::~PageRun() = default;

int PageRun::Run() {
  last_pause_ms_ = NowMs();
  const int code = rig_->RunCommands();  // the account counts the closing frame
  ended_ = true;
  // Ended far before the frame it was to be seen from, the last frame's picture was
  // not kept: the run is seen from its end, as the display shows it.
  const auto frames = frames_shown();
  const bool stopped = options_.stop_after != 0 && frames >= options_.stop_after;
  if (!stopped && frames > 0 && (kept_.empty() || kept_.back().number != frames)) KeepDisplay(frames);
  // A run that ended before the frame it was to be seen from is seen from its end.
  if (quiet_) Arrive(frames);
  if (!pending_sound_.empty()) {
    link_.Sound(pending_sound_);
    pending_sound_.clear();
  }
  return code;
}

void PageRun::OnSound(std::span<const std::int16_t> samples) {
  if (quiet_) {
    // Rendered, so that the music is where it belongs, but unheard; the newest frame's
    // part is kept for the frame the run may arrive at.
    quiet_tail_.insert(quiet_tail_.end(), samples.begin(), samples.end());
    return;
  }
  if (recorded_.size() < sound_wanted_ * 2) {
    const auto room = static_cast<std::size_t>(sound_wanted_ * 2 - recorded_.size());
    const auto take = std::min<std::size_t>(room, samples.size());
    recorded_.insert(recorded_.end(), samples.begin(), samples.begin() + take);
  }
  if (!options_.virtual_clock) pending_sound_.insert(pending_sound_.end(), samples.begin(), samples.end());
}

void PageRun::OnFrame(const package::AccountedFrame& frame) {
  const auto number = frame.number;
  if (frame.closing()) {
    // As every run ends: the closing frame, when the display changed after the last
    // frame (the logo LOGOSHOW leaves, what MEM printed), is shown and picked like the
    // others.
    if (quiet_) Arrive(number);
    auto& machine = rig_->machine();
    if (!wanted_frames_.empty()) {
      PickIfWanted(number, machine.memory().View(vga::kFrameBase, vga::kFrameBytes),
                   machine.dac().entries());
    }
    KeepDisplay(number);
    return;
  }
  const auto& event = *frame.event;
  if (quiet_ && link_.EndsOnTheWay(number)) {
    rig_->machine().RequestStop();
    return;
  }
  if (quiet_ && number >= options_.start_at) Arrive(number);
  if (quiet_) quiet_tail_.clear();  // the next frame's sound starts here
  // Far ahead of the frame it is to be seen from, a run keeps no pictures: nobody looks
  // at them, and copying them is a tenth of the way there.
  if (!quiet_ || number + kKeptFrames >= options_.start_at) Keep(event, number);
  if (!wanted_frames_.empty()) PickIfWanted(number, event.frame_buffer, *event.dac);
  if (options_.stop_after != 0 && number >= options_.stop_after) {
    rig_->machine().RequestStop();
    return;
  }
  if (quiet_) return;  // on the way to the first frame seen: flat out, no turns
  posted_.ApplyAt(rig_->machine(), number, [this](const package::RunInput& input) {
    if (given_.size() < package::kMaxLoggedInputs) given_.push_back(input);
  });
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

// The run is seen from frame `number` on: its sound is the frame's own from where it
// begins to be shown, as a recording from that frame has it.
void PageRun::Arrive(std::uint64_t number) {
  quiet_ = false;
  origin_ticks_ = StartOf(number);
  origin_sample_ = package::RunAccount::SoundStartOf(number);
  if (options_.listen && rig_->card() != nullptr) {
    // What the card made of the frame's sound so far (all of it at its retrace).
    const auto made = rig_->card()->frames_produced() - origin_sample_;
    const auto have = std::min<std::size_t>(quiet_tail_.size(), static_cast<std::size_t>(made * 2));
    const std::span<const std::int16_t> own(quiet_tail_.data() + quiet_tail_.size() - have, have);
    quiet_tail_.clear();
    OnSound(own);
  }
  quiet_tail_.clear();
  last_pause_ms_ = NowMs();
  link_.Arrived(number);
}

bool PageRun::SeekAhead(std::uint64_t number) {
  if (ended_ || turned_ || quiet_ || number <= frames_shown()) return false;
  options_.start_at = number;
  quiet_ = true;
  pending_sound_.clear();
  recorded_.clear();
  quiet_tail_.clear();
  return true;
}

bool PageRun::GoOnTo(std::uint64_t number) {
  if (ended_ || turned_ || !quiet_ || number < frames_shown()) return false;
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
  // Sound goes out before the wait, so the page has it while it runs.
  link_.Wait();
  // Taken after the wait, so time spent in the page does not count towards the next slice.
  last_pause_ms_ = NowMs();
  if (link_.StopWanted()) rig_->machine().RequestStop();
}

void PageRun::Post(package::InputKind kind, std::uint16_t key) {
  if (kind == package::InputKind::kKey || kind == package::InputKind::kSkip) turned_ = true;
  posted_.Post(kind, key);
}

std::vector<package::RunInput> PageRun::InputLog() const {
  auto log = given_;
  const bool by_itself = ended_ && !rig_->machine().stop_requested();
  const std::uint64_t frame = rig_->machine().frames_started();
  if (!by_itself && (log.empty() || log.back().kind != package::InputKind::kQuit)) {
    log.push_back({std::max(frame, log.empty() ? 0 : log.back().frame), package::InputKind::kQuit});
  }
  return log;
}

// A key wait with no key in the machine's queue: the visitor's keys come at frame
// events (Post), and the wait goes on to the next one meanwhile.
std::optional<std::uint16_t> PageRun::KeyForWait() {
  if (quiet_) return bios::kEnterKey;
  if (link_.StopWanted()) {
    rig_->machine().RequestStop();  // the wait ends with the run
    return std::nullopt;
  }
  // Time spent waiting is time a headless run does not spend: from here on the run's
  // frames are its own.
  turned_ = true;
  return std::nullopt;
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

void PageRun::Keep(const FrameEvent& event, std::uint64_t number) {
  auto& frame = NewKeptFrame();
  frame.at = StartOf(number);
  frame.number = number;
  display::CopySnapshot(event, frame.snapshot);
}

// What the display shows now, kept as frame `number`.
void PageRun::KeepDisplay(std::uint64_t number) {
  auto& frame = NewKeptFrame();
  frame.at = StartOf(number);
  frame.number = number;
  display::CopySnapshot(rig_->machine(), frame.snapshot);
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
    display::ComposeCaptureFrame(frame_buffer, dac, picked.bytes);
    picked_.push_back(std::move(picked));
  }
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

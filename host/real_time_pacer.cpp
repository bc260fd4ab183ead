/*
 * Paces the machine by blocking its thread inside the frame observer: OnFrame returns, and so lets
 * the machine go on, once the listener's position is within kLead of the frame's tick. HeardLocked
 * gives that position, from the sound device or from a steady clock with the paused time taken
 * out. Other threads call Post and the queries; mutex_ guards what they share with OnFrame, which
 * lets go of it whenever it waits. Finish comes after the last frame and waits for the rest to be
 * heard.
 */
#include "host/real_time_pacer.h"

#include <algorithm>
#include <thread>

#include "host/audio_out.h"

namespace demopack::host {

namespace {
// The longest the machine waits without looking at what was posted and at a stop.
constexpr std::chrono::milliseconds kLookAgain{10};
// Post wakes a paused wait through posted_cv_, but a stop request does not, so this timeout bounds
// how long a stop goes unseen.
constexpr std::chrono::milliseconds kPausedLook{20};

// Whole blocks of 40000 ns are converted apart from the remainder, so the product stays small on
// long runs. For 100000 ns: 2 * 1007 + 20000 * 1007 / 40000 = 2014 + 503 = 2517 ticks.
Ticks TicksOf(std::chrono::steady_clock::duration elapsed) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns <= 0) return 0;
  // ticks = ns * 25.175e6 / 1e9 = ns * 1007 / 40000, exact.
  return static_cast<Ticks>(ns) / 40000 * 1007 + (static_cast<Ticks>(ns) % 40000) * 1007 / 40000;
}

// Rounds up, so that waiting this long does reach the tick: 1 tick gives 40 ns, and TicksOf(40 ns)
// is 1 again, where 39 ns would give 0.
std::chrono::nanoseconds DurationOf(Ticks ticks) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>((ticks * 40000 + 1006) / 1007));
}

double SecondsOf(Ticks ticks) {
  return static_cast<double>(ticks) / static_cast<double>(timing::kDotClockHz);
}
}  // namespace

// A device that is not audible is dropped here, so a null audio_ means steady clock pacing
// everywhere below.
RealTimePacer::RealTimePacer(Machine& machine, AudioOut* audio, std::uint64_t first_event)
    : machine_(machine), audio_(audio != nullptr && audio->audible() ? audio : nullptr),
      first_event_(first_event) {
  frames_ = machine_.AddFrameObserver([this](const FrameEvent& event) { OnFrame(event); });
}

// The observer goes first, so that no frame event can call into a pacer being destroyed; then the
// device is released from a pause it may still be in.
RealTimePacer::~RealTimePacer() {
  frames_.Reset();
  if (audio_ != nullptr) audio_->SetPaused(false);
}

void RealTimePacer::OnInput(std::function<void(const package::RunInput&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void RealTimePacer::OnStart(std::function<void(std::uint64_t frame)> listener) {
  std::lock_guard lock(mutex_);
  on_start_ = std::move(listener);
}

// pause_wanted_ changes at once, while posted_.paused() follows only when OnFrame applies the
// input.
void RealTimePacer::Post(package::InputKind kind, std::uint16_t key) {
  {
    std::lock_guard lock(mutex_);
    if (kind == package::InputKind::kPause) pause_wanted_ = true;
    if (kind == package::InputKind::kResume) pause_wanted_ = false;
    posted_.Post(kind, key);
  }
  posted_cv_.notify_all();
}

std::optional<Ticks> RealTimePacer::Heard() const {
  std::lock_guard lock(mutex_);
  return HeardLocked();
}

// While paused, time is read at paused_since_, so the position stands still. Running for 5 s with
// 2 s of them paused gives steady_at_ plus 3 s of ticks.
std::optional<Ticks> RealTimePacer::HeardLocked() const {
  if (!started_) return std::nullopt;
  if (audio_ != nullptr) {
    if (const auto frame = audio_->HeardFrame()) return TicksOfSampleFrames(*frame, driver::kCardSampleRate);
    return steady_at_;
  }
  const auto now = posted_.paused() ? paused_since_ : std::chrono::steady_clock::now();
  return steady_at_ + TicksOf(now - steady_origin_ - paused_total_);
}

bool RealTimePacer::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool RealTimePacer::paused() const {
  std::lock_guard lock(mutex_);
  return posted_.paused();
}

bool RealTimePacer::pause_wanted() const {
  std::lock_guard lock(mutex_);
  return pause_wanted_;
}

// Setting paused_since_ to the new origin matters after a step, when the pause is still on: the
// position stays at `at`, and resuming subtracts the whole wait.
void RealTimePacer::RestartSteadyLocked(Ticks at) {
  steady_at_ = at;
  steady_origin_ = std::chrono::steady_clock::now();
  paused_since_ = steady_origin_;
  paused_total_ = {};
}

void RealTimePacer::PausedLocked(bool pause) {
  const auto now = std::chrono::steady_clock::now();
  if (pause) {
    paused_since_ = now;
  } else {
    paused_total_ += now - paused_since_;
  }
  if (audio_ != nullptr) audio_->SetPaused(pause);
}

bool RealTimePacer::ApplyPostedLocked(std::uint64_t frame) {
  return posted_.ApplyAt(machine_, frame, listener_, [this](bool pause) { PausedLocked(pause); });
}

void RealTimePacer::OnFrame(const FrameEvent& event) {
  if (event.number < first_event_) return;
  const std::uint64_t frame = event.number + 1;  // as captures count
  std::unique_lock lock(mutex_);
  if (!started_) {
    // Real time starts here: whatever the host did before is no part of the run.
    if (audio_ != nullptr) audio_->Start();
    RestartSteadyLocked(event.at);
    started_ = true;
    // Runs with mutex_ held, so the listener must not call the pacer's locking methods.
    if (on_start_) on_start_(frame);
  }
  last_at_ = event.at;
  if (stepped_) {
    // The frame a step ran to: the sound made on the way is past the listener, who
    // goes on from here, the lead behind.
    stepped_ = false;
    // The min keeps the result from going below zero in the first 0.1 s. A frame at tick 5000000
    // gives 2482500, exactly kLead behind, so without a pause the frame need not wait.
    const Ticks from = event.at - std::min(event.at, kLead);
    if (audio_ != nullptr) audio_->SkipTo(driver::SampleFramesAt(from));
    RestartSteadyLocked(from);
  }
  for (;;) {
    if (ApplyPostedLocked(frame)) {
      stepped_ = true;
      return;
    }
    if (machine_.stop_requested()) return;
    if (posted_.paused()) {
      posted_cv_.wait_for(lock, kPausedLook);
      continue;
    }
    const Ticks heard = HeardLocked().value_or(event.at);
    if (audio_ == nullptr && heard > event.at + kLead) {
      // Late by more than the lead: real time goes on from this frame.
      ++steady_stalls_.count;
      steady_stalls_.seconds += SecondsOf(heard - event.at);
      RestartSteadyLocked(event.at);
      return;
    }
    if (event.at <= heard + kLead) return;
    if (audio_ != nullptr) {
      // Unlocked while the device is waited for, so that Post and Heard on other threads are not
      // held up.
      lock.unlock();
      audio_->WaitForTheDevice(kLookAgain);
      lock.lock();
    } else {
      const auto wait = std::min<std::chrono::nanoseconds>(DurationOf(event.at - heard - kLead), kLookAgain);
      posted_cv_.wait_for(lock, wait);
    }
  }
}

void RealTimePacer::Finish() {
  std::unique_lock lock(mutex_);
  if (!started_) return;
  if (audio_ != nullptr) audio_->Finishing();
  const Ticks end = last_at_;
  const auto heard_at_start = HeardLocked().value_or(end);
  // However the device plays, never longer than the sound still to hear and a second.
  const auto deadline = std::chrono::steady_clock::now() +
                        DurationOf(end - std::min(end, heard_at_start)) + std::chrono::seconds(1);
  while (!machine_.stop_requested() && HeardLocked().value_or(end) < end &&
         std::chrono::steady_clock::now() < deadline) {
    // A pause left on would hold the position still until the deadline, so it is lifted here.
    if (posted_.paused()) {
      posted_.SetPaused(false);
      PausedLocked(false);
    }
    lock.unlock();
    if (audio_ != nullptr) {
      audio_->WaitForTheDevice(kLookAgain);
    } else {
      std::this_thread::sleep_for(kLookAgain);
    }
    lock.lock();
  }
}

RealTimePacer::Stalls RealTimePacer::stalls() const {
  std::lock_guard lock(mutex_);
  Stalls stalls = steady_stalls_;
  if (audio_ != nullptr) {
    const auto gaps = audio_->gaps();
    stalls.count += gaps.count;
    stalls.seconds += static_cast<double>(gaps.frames) / driver::kCardSampleRate;
  }
  return stalls;
}

}  // namespace demopack::host

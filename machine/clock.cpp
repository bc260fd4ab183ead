#include "machine/clock.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace demopack {

namespace {
Ticks TicksOf(std::chrono::steady_clock::duration elapsed) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns <= 0) return 0;
  // ticks = ns * 25.175e6 / 1e9 = ns * 1007 / 40000, exact.
  return static_cast<Ticks>(ns) / 40000 * 1007 + (static_cast<Ticks>(ns) % 40000) * 1007 / 40000;
}

// Host time that covers `ticks`, rounded up so a sleep of it reaches them.
std::chrono::nanoseconds DurationOf(Ticks ticks) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>((ticks * 40000 + 1006) / 1007));
}

constexpr double kMaxSlew = Clock::kMaxSlewPercent / 100.0;
}  // namespace

Ticks TicksOfSampleFrames(std::uint64_t frames, std::uint64_t rate) {
  if (rate == 0) return 0;
  return frames / rate * timing::kDotClockHz + frames % rate * timing::kDotClockHz / rate;
}

Clock::Clock(Mode mode) : mode_(mode), origin_(std::chrono::steady_clock::now()) {}

Ticks Clock::HostTicksLocked() const {
  const auto end = paused_ ? paused_since_ : std::chrono::steady_clock::now();
  return TicksOf(end - origin_ - paused_total_);
}

Ticks Clock::UpdateLocked() {
  if (paused_) return position_;
  const Ticks host = HostTicksLocked();
  if (host <= last_host_) return position_;
  const Ticks dt = host - last_host_;
  last_host_ = host;
  std::optional<Ticks> target;
  if (source_ != nullptr) target = source_->PlayedTicks();
  if (!target) {
    position_ += dt;
    return position_;
  }
  // A critically damped follower: the pace settles on the source's rate (no lasting
  // lag behind a device that runs slow or fast) and the distance closes in about
  // kSlewTicks, so the jitter of the device's pulls is smoothed out of the frames.
  const double step = static_cast<double>(dt);
  const double slice = std::min(step, static_cast<double>(kSlewTicks));
  const double tau = static_cast<double>(kSlewTicks);
  const double error =
      static_cast<double>(*target) - (static_cast<double>(position_) + step * (1 + pace_));
  pace_ = std::clamp(pace_ + error * slice / (4 * tau * tau), -kMaxSlew, kMaxSlew);
  const double moved = std::clamp(step * (1 + pace_) + error * slice / tau, step * (1 - kMaxSlew),
                                  step * (1 + kMaxSlew));
  position_ += static_cast<Ticks>(std::llround(moved));
  return position_;
}

Ticks Clock::Now() {
  if (mode() == Mode::kRealTime) {
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, UpdateLocked());
  }
  return now_;
}

void Clock::AdvanceTo(Ticks target) {
  if (target <= now_) return;
  if (mode() == Mode::kVirtual) {
    now_ = target;
    return;
  }
  std::unique_lock lock(mutex_);
  if (paused_) {
    pause_changed_.wait_for(lock, kPausedWait);
  } else {
    const Ticks at = UpdateLocked();
    if (at < target) {
      // At the pace the clock keeps now; wakes early when a pause begins, so the clock
      // stops where it stands.
      const auto host_ticks = static_cast<Ticks>(static_cast<double>(target - at) / (1 + pace_));
      pause_changed_.wait_for(lock, DurationOf(std::max<Ticks>(host_ticks, 1)),
                              [this] { return paused_; });
    }
  }
  // Stands on the target once the clock reached it, short of it when paused.
  now_ = std::max(now_, std::min(UpdateLocked(), target));
}

void Clock::Pause() {
  if (mode() != Mode::kRealTime) return;
  {
    std::lock_guard lock(mutex_);
    if (paused_) return;
    UpdateLocked();  // stands where it is now
    paused_ = true;
    paused_since_ = std::chrono::steady_clock::now();
  }
  pause_changed_.notify_all();
}

void Clock::Resume() {
  if (mode() != Mode::kRealTime) return;
  {
    std::lock_guard lock(mutex_);
    if (!paused_) return;
    paused_ = false;
    paused_total_ += std::chrono::steady_clock::now() - paused_since_;
  }
  pause_changed_.notify_all();
}

bool Clock::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

Registration Clock::Follow(Source* source) {
  std::lock_guard lock(mutex_);
  UpdateLocked();
  source_ = source;
  pace_ = 0;
  const std::uint64_t id = ++source_id_;
  return Registration([this, id, alive = std::weak_ptr<const int>(alive_)] {
    if (alive.expired()) return;
    std::lock_guard hold(mutex_);
    if (source_id_ != id || source_ == nullptr) return;
    UpdateLocked();
    source_ = nullptr;
    pace_ = 0;
  });
}

bool Clock::following() const {
  std::lock_guard lock(mutex_);
  return source_ != nullptr;
}

void Clock::GoRealTime() {
  if (mode() != Mode::kVirtual) return;
  std::lock_guard lock(mutex_);
  last_host_ = HostTicksLocked();
  position_ = now_;
  pace_ = 0;
  mode_ = Mode::kRealTime;
}

}  // namespace demopack

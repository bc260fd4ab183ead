#include "machine/clock.h"

#include <algorithm>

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
}  // namespace

Clock::Clock(Mode mode) : mode_(mode), origin_(std::chrono::steady_clock::now()) {}

Ticks Clock::HostTicks() const {
  std::lock_guard lock(pause_mutex_);
  const auto end = paused_ ? paused_since_ : std::chrono::steady_clock::now();
  return TicksOf(end - origin_ - paused_total_);
}

Ticks Clock::Now() {
  if (mode_ == Mode::kRealTime) {
    const Ticks host = HostTicks();
    if (host > now_) now_ = host;
  }
  return now_;
}

void Clock::AdvanceTo(Ticks target) {
  if (target <= now_) return;
  if (mode_ == Mode::kVirtual) {
    now_ = target;
    return;
  }
  {
    std::unique_lock lock(pause_mutex_);
    if (paused_) {
      pause_changed_.wait_for(lock, kPausedWait);
    } else {
      const Ticks host = TicksOf(std::chrono::steady_clock::now() - origin_ - paused_total_);
      if (host < target) {
        // Wakes early when a pause begins, so the clock stops where it stands.
        pause_changed_.wait_for(lock, DurationOf(target - host), [this] { return paused_; });
      }
    }
  }
  // Stands on the target once the host clock reached it, short of it when paused.
  now_ = std::max(now_, std::min(HostTicks(), target));
}

void Clock::Pause() {
  if (mode_ != Mode::kRealTime) return;
  {
    std::lock_guard lock(pause_mutex_);
    if (paused_) return;
    paused_ = true;
    paused_since_ = std::chrono::steady_clock::now();
  }
  pause_changed_.notify_all();
}

void Clock::Resume() {
  if (mode_ != Mode::kRealTime) return;
  {
    std::lock_guard lock(pause_mutex_);
    if (!paused_) return;
    paused_ = false;
    paused_total_ += std::chrono::steady_clock::now() - paused_since_;
  }
  pause_changed_.notify_all();
}

bool Clock::paused() const {
  std::lock_guard lock(pause_mutex_);
  return paused_;
}

}  // namespace demopack

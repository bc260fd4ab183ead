#include "machine/clock.h"

#include <thread>

namespace demopack {

namespace {
Ticks HostTicksSince(std::chrono::steady_clock::time_point origin) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - origin)
                      .count();
  // ticks = ns * 25.175e6 / 1e9 = ns * 1007 / 40000, exact.
  return static_cast<Ticks>(ns) / 40000 * 1007 + (static_cast<Ticks>(ns) % 40000) * 1007 / 40000;
}
}  // namespace

Clock::Clock(Mode mode) : mode_(mode), origin_(std::chrono::steady_clock::now()) {}

Ticks Clock::Now() {
  if (mode_ == Mode::kRealTime) {
    const Ticks host = HostTicksSince(origin_);
    if (host > now_) now_ = host;
  }
  return now_;
}

void Clock::AdvanceTo(Ticks target) {
  if (target <= now_) return;
  if (mode_ == Mode::kRealTime) {
    const Ticks host = HostTicksSince(origin_);
    if (host < target) {
      // ns = ticks * 40000 / 1007
      const auto wait_ns = static_cast<std::int64_t>((target - host) * 40000 / 1007);
      std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
    }
  }
  now_ = target;
}

}  // namespace demopack

#include "machine/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace demopack {
namespace {

using namespace std::chrono_literals;
constexpr Ticks kFrame = timing::kTicksPerFrame;

// A device that plays at `rate` times real time, starting `lead` ticks away from the
// clock's tick when it was made.
class PacedSource : public Clock::Source {
 public:
  PacedSource(Ticks start, double rate, std::int64_t lead)
      : start_(start), rate_(rate), lead_(lead), began_(std::chrono::steady_clock::now()) {}
  std::optional<Ticks> PlayedTicks() override {
    if (stalled_) return stalled_at_;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    const auto played = static_cast<std::int64_t>(start_) + lead_ +
                        static_cast<std::int64_t>(seconds * rate_ * timing::kDotClockHz);
    return static_cast<Ticks>(std::max<std::int64_t>(0, played));
  }
  void Stall(Ticks at) {
    stalled_at_ = at;
    stalled_ = true;
  }

 private:
  Ticks start_;
  double rate_;
  std::int64_t lead_;
  std::chrono::steady_clock::time_point began_;
  bool stalled_ = false;
  Ticks stalled_at_ = 0;
};

std::int64_t Apart(Ticks a, Ticks b) {
  return static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
}

TEST(SampleFrameTicks, AreExactIntegers) {
  struct Case {
    std::uint64_t frames, rate;
    Ticks ticks;
  };
  const Case cases[] = {
      {0, 48'000, 0},
      {1, 48'000, 524},                     // 524.479...
      {48, 48'000, 25'175},                 // exactly
      {48'000, 48'000, 25'175'000},         // one second
      {48'000 * 3600 + 1, 48'000, 25'175'000ULL * 3600 + 524},  // an hour on, no drift
      {44'100, 44'100, 25'175'000},
      {5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TicksOfSampleFrames(c.frames, c.rate), c.ticks) << c.frames << " at " << c.rate;
  }
}

// The clock follows a device that runs at its own pace or starts away from it, and
// keeps its pace within the slew limit, never going backwards.
TEST(ClockFollowing, CatchesUpWithADeviceAtItsOwnPaceAndStaysWithIt) {
  struct Case {
    double rate;
    std::int64_t lead;  // ticks
  };
  const Case cases[] = {
      {0.85, 0}, {1.15, 0}, {1.0, static_cast<std::int64_t>(3 * kFrame)},
      {1.0, -static_cast<std::int64_t>(3 * kFrame)}, {0.97, static_cast<std::int64_t>(kFrame)},
  };
  for (const auto& c : cases) {
    Clock clock(Clock::Mode::kRealTime);
    PacedSource device(clock.Now(), c.rate, c.lead);
    const auto follow = clock.Follow(&device);
    EXPECT_TRUE(clock.following());
    Ticks last = clock.Now();
    auto last_host = std::chrono::steady_clock::now();
    std::int64_t worst_late = 0;
    const auto settle = std::chrono::steady_clock::now() + 1500ms;
    const auto end = settle + 500ms;
    while (std::chrono::steady_clock::now() < end) {
      clock.AdvanceTo(clock.Now() + kFrame / 4);
      const Ticks now = clock.Now();
      const auto host = std::chrono::steady_clock::now();
      ASSERT_GE(now, last) << "went backwards at rate " << c.rate;
      // Pace within the limit (with slack for the host's timer): never a jump.
      const double host_ticks =
          std::chrono::duration<double>(host - last_host).count() * timing::kDotClockHz;
      EXPECT_LE(static_cast<double>(now - last), host_ticks * 1.3 + 2000) << c.rate;
      last = now;
      last_host = host;
      if (host > settle) {
        worst_late = std::max(worst_late, std::abs(Apart(*device.PlayedTicks(), now)));
      }
    }
    EXPECT_LE(worst_late, static_cast<std::int64_t>(kFrame) / 4)
        << "rate " << c.rate << ", lead " << c.lead;
  }
}

TEST(ClockFollowing, WithoutTheSourceItGoesOnFromWhereItStands) {
  Clock clock(Clock::Mode::kRealTime);
  PacedSource device(clock.Now(), 1.0, static_cast<std::int64_t>(20 * kFrame));
  auto follow = clock.Follow(&device);
  std::this_thread::sleep_for(300ms);
  const Ticks before = clock.Now();
  follow.Reset();
  EXPECT_FALSE(clock.following());
  const Ticks after = clock.Now();
  EXPECT_GE(after, before);
  EXPECT_LT(after - before, kFrame / 2) << "no jump when the device goes";
  // From here the steady clock's pace.
  std::this_thread::sleep_for(200ms);
  const double moved = static_cast<double>(clock.Now() - after) / timing::kDotClockHz;
  EXPECT_NEAR(moved, 0.2, 0.03);
}

TEST(ClockFollowing, AStalledDeviceSlowsTheClockWithoutStoppingIt) {
  Clock clock(Clock::Mode::kRealTime);
  PacedSource device(clock.Now(), 1.0, 0);
  const auto follow = clock.Follow(&device);
  std::this_thread::sleep_for(100ms);
  device.Stall(clock.Now());
  const Ticks at = clock.Now();
  std::this_thread::sleep_for(200ms);
  const double moved = static_cast<double>(clock.Now() - at) / timing::kDotClockHz;
  EXPECT_GE(moved, 0.2 * (100 - Clock::kMaxSlewPercent) / 100.0 - 0.01);
  EXPECT_LT(moved, 0.2);
}

TEST(ClockFollowing, PausedItStandsStillAndGoesOnWithTheDevice) {
  Clock clock(Clock::Mode::kRealTime);
  PacedSource device(clock.Now(), 1.0, 0);
  const auto follow = clock.Follow(&device);
  std::this_thread::sleep_for(100ms);
  clock.Pause();
  const Ticks paused_at = clock.Now();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clock.Now(), paused_at);
  clock.AdvanceTo(paused_at + kFrame);  // returns short of it, paused
  EXPECT_EQ(clock.Now(), paused_at);
  clock.Resume();
  clock.AdvanceTo(clock.Now() + kFrame);
  EXPECT_GE(clock.Now(), paused_at + kFrame);
}

TEST(ClockSwitch, AVirtualClockGoesOnInRealTimeFromItsTick) {
  Clock clock(Clock::Mode::kVirtual);
  clock.AdvanceTo(1000 * kFrame);  // far beyond the host's time since it was made
  clock.GoRealTime();
  EXPECT_EQ(clock.mode(), Clock::Mode::kRealTime);
  const Ticks at = clock.Now();
  EXPECT_GE(at, 1000 * kFrame);
  EXPECT_LT(at, 1000 * kFrame + kFrame / 4);
  const auto host = std::chrono::steady_clock::now();
  clock.AdvanceTo(at + 7 * kFrame);  // sleeps about 100 ms
  const double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - host).count();
  EXPECT_GE(clock.Now(), at + 7 * kFrame);
  EXPECT_LT(clock.Now(), at + 7 * kFrame + kFrame / 4);
  EXPECT_NEAR(slept, 7.0 * kFrame / timing::kDotClockHz, 0.03);
  clock.GoRealTime();  // once only
  EXPECT_GE(clock.Now(), at + 7 * kFrame);
}

TEST(ClockFollowing, HasNoEffectOnVirtualTime) {
  Clock clock(Clock::Mode::kVirtual);
  PacedSource device(0, 1.0, static_cast<std::int64_t>(50 * kFrame));
  const auto follow = clock.Follow(&device);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clock.Now(), 0u);
  clock.AdvanceTo(kFrame);
  EXPECT_EQ(clock.Now(), kFrame);
}

}  // namespace
}  // namespace demopack

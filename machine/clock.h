#pragma once
// The machine clock: one counter of integer ticks, one tick per VGA dot clock
// (25.175 MHz). Everything timed in the machine derives from it: the VGA's beam
// position, frame events and the sound card's sample count.
//
// Two ways to run it:
//  - virtual time (headless): the clock stands still while programs compute and moves
//    only when the machine is asked to advance it (a program waiting). Runs are
//    exactly repeatable.
//  - real time: the clock follows the host's steady clock from the moment it was
//    started; advancing to a later tick sleeps until the clock reaches it. A paused
//    real-time clock stands still (another thread pauses and resumes it); the time
//    spent paused is left out for good, so nothing timed by the clock drifts.
//    While a sound device plays, the device is the master: a Source installed with
//    Follow() says how far its sound has got, and the clock slews gently towards that
//    position (its pace changes by at most kMaxSlewPercent, it never goes backwards),
//    so the picture and the sound stay together whatever the device's own rate is.
//
// A virtual clock can switch to real time at the tick it stands on (GoRealTime), which
// is how a run goes quietly to a frame and then on in real time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "machine/registration.h"

namespace demopack {

using Ticks = std::uint64_t;

namespace timing {
inline constexpr Ticks kDotClockHz = 25'175'000;
inline constexpr Ticks kDotsPerLine = 800;
inline constexpr Ticks kLinesPerFrame = 449;
inline constexpr Ticks kTicksPerFrame = kDotsPerLine * kLinesPerFrame;  // 359,200
inline constexpr Ticks kActiveDots = 640;        // character clocks 0-79
inline constexpr Ticks kActiveLines = 400;       // 200 rows, double-scanned
inline constexpr Ticks kRetraceStartLine = 412;  // vertical retrace: lines 412-413
inline constexpr Ticks kRetraceEndLine = 414;
// Frame rate as an exact fraction: 25,175,000 / 359,200 = 125875 / 1796 Hz.
inline constexpr int kFrameRateNum = 125875;
inline constexpr int kFrameRateDen = 1796;
}  // namespace timing

// Ticks of `frames` sample frames at `rate` Hz, rounded down, exact in integers.
Ticks TicksOfSampleFrames(std::uint64_t frames, std::uint64_t rate);

class Clock {
 public:
  enum class Mode { kVirtual, kRealTime };

  // What a real-time clock follows while it lasts: a sound device's position.
  class Source {
   public:
    virtual ~Source() = default;
    // The tick the device's sound has reached now, or nothing while it has not
    // started. Called from whichever thread reads the clock, under the clock's lock:
    // it must not wait for anything that reads the clock.
    virtual std::optional<Ticks> PlayedTicks() = 0;
  };

  // How far the clock's pace may differ from the steady clock's while it follows a
  // source, and the time constant of its approach.
  static constexpr int kMaxSlewPercent = 25;
  static constexpr Ticks kSlewTicks = timing::kDotClockHz / 10;  // 0.1 s

  explicit Clock(Mode mode = Mode::kVirtual);

  Mode mode() const { return mode_.load(); }
  // Current tick. In real time this follows the host clock (never going backwards).
  Ticks Now();
  // Moves the clock to `target` (no-op when it is already there). In real time it
  // sleeps until the host clock reaches `target`, or returns earlier, short of it,
  // when the clock is or becomes paused (after at most kPausedWait); callers that
  // must reach `target` loop on Now().
  void AdvanceTo(Ticks target);

  // Real time only (no effect on virtual time); safe from any thread.
  void Pause();
  void Resume();
  bool paused() const;

  // Real time: the clock follows `source` for as long as the handle lasts; after, it
  // goes on with the steady clock from where it stands. One source at a time (a newer
  // one replaces the older). Safe from any thread; `source` must outlive the handle.
  Registration Follow(Source* source);
  bool following() const;

  // Virtual time only (no effect on real time): from now on the clock runs on real
  // time, going on from the tick it stands on. Call on the thread that reads it.
  void GoRealTime();

  static constexpr std::chrono::milliseconds kPausedWait{20};

 private:
  // Ticks of running (unpaused) host time since the origin.
  Ticks HostTicksLocked() const;
  // Moves the real-time position to the host's present; under the lock.
  Ticks UpdateLocked();

  std::atomic<Mode> mode_;
  Ticks now_ = 0;  // what Now() last answered
  std::chrono::steady_clock::time_point origin_;

  mutable std::mutex mutex_;
  std::condition_variable pause_changed_;
  bool paused_ = false;
  std::chrono::steady_clock::time_point paused_since_;
  std::chrono::steady_clock::duration paused_total_{0};
  // Real time: where the clock stands, as of host tick last_host_, and the pace the
  // slew has settled on (the source's rate against the steady clock, minus one).
  Ticks position_ = 0;
  Ticks last_host_ = 0;
  double pace_ = 0;
  Source* source_ = nullptr;
  std::uint64_t source_id_ = 0;
  // Handles that outlive the clock do nothing.
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace demopack

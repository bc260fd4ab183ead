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
//    started; advancing to a later tick sleeps until the host reaches it. A paused
//    real-time clock stands still (another thread pauses and resumes it); the time
//    spent paused is left out for good, so nothing timed by the clock drifts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

class Clock {
 public:
  enum class Mode { kVirtual, kRealTime };

  explicit Clock(Mode mode = Mode::kVirtual);

  Mode mode() const { return mode_; }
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

  static constexpr std::chrono::milliseconds kPausedWait{20};

 private:
  // Ticks of running (unpaused) host time since the origin.
  Ticks HostTicks() const;

  Mode mode_;
  Ticks now_ = 0;
  std::chrono::steady_clock::time_point origin_;

  mutable std::mutex pause_mutex_;
  std::condition_variable pause_changed_;
  bool paused_ = false;
  std::chrono::steady_clock::time_point paused_since_;
  std::chrono::steady_clock::duration paused_total_{0};
};

}  // namespace demopack

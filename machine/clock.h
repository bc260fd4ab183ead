#pragma once
// The machine clock: one counter of integer ticks, one tick per VGA dot clock
// (25.175 MHz). Everything timed in the machine derives from it: the VGA's beam
// position, frame events and the sound card's sample count.
//
// The clock is the machine's own time, on every front end: it stands still while
// programs compute and moves only when the machine is asked to advance it (a program
// waiting). A run is therefore exactly repeatable whatever the host does meanwhile.
// Front ends that show a run in real time do not move the clock: they pace the
// machine at its frame events (host/real_time_pacer.h), so real time decides only
// when a frame is shown and when its sound is played.

#include <cstdint>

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
  // Current tick.
  Ticks Now() const { return now_; }
  // Moves the clock to `target` (no-op when it is already there or past it).
  void AdvanceTo(Ticks target) {
    if (target > now_) now_ = target;
  }

 private:
  Ticks now_ = 0;
};

}  // namespace demopack

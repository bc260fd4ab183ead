#pragma once
// Which source frame each frame of a recording at a display's rate shows.
//
// The machine shows frame n (counted from 1) from (n - 1) / R to n / R seconds, R =
// 125875/1796 Hz. A display refreshing at `fps` shows at its k-th refresh (from 0, at
// k / fps seconds) the newest frame begun by then:
//
//   source(k) = floor(k * 125875 / (1796 * fps)) + 1
//
// in integer arithmetic, so the picture never drifts: output frame k is always the
// frame the machine showed at that instant. A recording of n source frames gets every
// refresh that falls before n / R, ceil(n * 1796 * fps / 125875) frames, so its length
// and the sound's differ by less than one output frame. Rate 0 is the machine's own:
// every source frame once.

#include <cstdint>

namespace demopack::host {

// The rates a recording may be delivered at besides the machine's own (0): whole
// numbers up to 70, below the machine's rate, so that no frame is shown twice (60, 50
// and 30 are the usual ones).
inline constexpr int kMaxDeliveryRate = 70;
constexpr bool IsDeliveryRate(int fps) { return fps >= 1 && fps <= kMaxDeliveryRate; }

// The source frame (from 1) that output frame `k` (from 0) shows.
std::uint64_t SourceFrameOf(std::uint64_t k, int fps);
// How many output frames show source frames 1..n.
std::uint64_t OutputFramesThrough(std::uint64_t n, int fps);

// A recording of a whole run lasts at least this long: one that would be shorter (a run
// that ends on a still picture at once, LOGOSHOW alone: one frame) holds its last
// picture, with silence, until then, so that players show it.
inline constexpr int kLeastRunVideoSeconds = 2;
// The output frames of kLeastRunVideoSeconds at `fps` (0: the machine's rate), rounded up.
std::uint64_t LeastRunVideoFrames(int fps);

// Takes source frames one after another and says how many output frames each one
// fills (0 when it is left out).
class FrameRateRule {
 public:
  explicit FrameRateRule(int fps);
  // Output frames for the next source frame.
  std::uint64_t Next();
  std::uint64_t source_frames() const { return source_; }
  std::uint64_t output_frames() const { return output_; }
  int fps() const { return fps_; }

 private:
  int fps_;
  std::uint64_t source_ = 0;
  std::uint64_t output_ = 0;
};

}  // namespace demopack::host

/*
 * Converts between source frames and output frames with whole-number arithmetic on the clock's
 * exact ratio.
 */
#include "host/frame_rate_rule.h"

#include <stdexcept>
#include <string>

#include "machine/clock.h"

namespace demopack::host {

namespace {

// 125875 and 1796 as the machine's clock gives them.
constexpr std::uint64_t kNum = timing::kFrameRateNum;
constexpr std::uint64_t kDen = timing::kFrameRateDen;

}  // namespace

std::uint64_t SourceFrameOf(std::uint64_t k, int fps) {
  if (fps == 0) return k + 1;
  // At 60 fps, k = 5 gives 629375 / 107760 = 5, so frame 6; k = 6 gives 7, so frame 8, and frame 7
  // is left out.
  return k * kNum / (kDen * static_cast<std::uint64_t>(fps)) + 1;
}

std::uint64_t OutputFramesThrough(std::uint64_t n, int fps) {
  if (fps == 0) return n;
  // The refreshes k with k / fps < n / R: k * 125875 < n * 1796 * fps.
  const std::uint64_t bound = n * kDen * static_cast<std::uint64_t>(fps);
  // Rounded up, because a refresh that falls exactly on the end belongs to the next frame.
  return (bound + kNum - 1) / kNum;
}

std::uint64_t LeastRunVideoFrames(int fps) {
  const std::uint64_t seconds = kLeastRunVideoSeconds;
  if (fps != 0) return seconds * static_cast<std::uint64_t>(fps);
  // 251750 / 1796 is just over 140, so 141 frames.
  return (seconds * kNum + kDen - 1) / kDen;
}

FrameRateRule::FrameRateRule(int fps) : fps_(fps) {
  if (fps != 0 && !IsDeliveryRate(fps)) {
    throw std::invalid_argument("no delivery rule for " + std::to_string(fps) + " fps");
  }
}

// Taking the difference of two running totals keeps rounding from adding up; at 60 fps the seventh
// call returns 0.
std::uint64_t FrameRateRule::Next() {
  ++source_;
  const std::uint64_t through = OutputFramesThrough(source_, fps_);
  const std::uint64_t now = through - output_;
  output_ = through;
  return now;
}

}  // namespace demopack::host

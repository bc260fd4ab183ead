#include "host/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "machine/clock.h"

namespace demopack::host {

namespace {

constexpr double kFrameRate =
    static_cast<double>(timing::kFrameRateNum) / static_cast<double>(timing::kFrameRateDen);
constexpr int kBarWidth = 20;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string ClockText(double seconds) {
  const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

double SpeedOf(const ProgressState& state) {
  if (state.wall_seconds <= 0) return 0;
  return static_cast<double>(state.frames_done) / kFrameRate / state.wall_seconds;
}

std::string FormatProgress(const ProgressState& state) {
  std::string line = "frame " + std::to_string(state.frames_done);
  const double speed = SpeedOf(state);
  if (state.frames_total && *state.frames_total > 0) {
    const auto total = *state.frames_total;
    const auto done = std::min(state.frames_done, total);
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    const auto filled = static_cast<int>(fraction * kBarWidth);
    line += " of " + std::to_string(total) + " [" +
            std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " +
            std::to_string(static_cast<int>(fraction * 100)) + "%";
  }
  if (speed > 0) {
    char text[48];
    std::snprintf(text, sizeof text, "  %.1fx real time", speed);
    line += text;
    if (state.frames_total && *state.frames_total > state.frames_done) {
      const double frames_left = static_cast<double>(*state.frames_total - state.frames_done);
      const double frames_per_second = static_cast<double>(state.frames_done) / state.wall_seconds;
      line += "  " + ClockText(frames_left / frames_per_second) + " left";
    }
  }
  return line;
}

ProgressBar::ProgressBar(std::FILE* out, std::optional<std::uint64_t> frames_total, bool force)
    : out_(out),
      enabled_(out != nullptr && (force || isatty(fileno(out)) != 0)),
      total_(frames_total),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  Finish();
}

ProgressState ProgressBar::state() const {
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start_;
  return ProgressState{done_, total_, wall.count()};
}

void ProgressBar::Update(std::uint64_t frames_done) {
  done_ = frames_done;
  if (!enabled_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  Draw();
}

void ProgressBar::Draw() {
  const auto line = FormatProgress(state());
  // Blank out what is left of a longer earlier line.
  const std::size_t pad = last_width_ > line.size() ? last_width_ - line.size() : 0;
  std::fprintf(out_, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
  std::fflush(out_);
  last_width_ = line.size();
}

void ProgressBar::Finish() {
  if (finished_) return;
  finished_ = true;
  if (!enabled_) return;
  Draw();
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace demopack::host

#pragma once
// A one-line progress display for long runs on standard error: frames done (of how
// many, when that is known), speed as a multiple of real time and the time left. It is
// redrawn in place with a carriage return, at most ten times a second, and only when
// the stream is a terminal; elsewhere it prints nothing.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace demopack::host {

struct ProgressState {
  std::uint64_t frames_done = 0;
  std::optional<std::uint64_t> frames_total;
  double wall_seconds = 0;  // since the start
};

// Machine seconds per wall second (0 before any time has passed).
double SpeedOf(const ProgressState& state);
// "frame 350 of 700 [#######.......] 50%  6.2x real time  0:01 left", or without a
// total: "frame 350  6.2x real time".
std::string FormatProgress(const ProgressState& state);

class ProgressBar {
 public:
  // Draws on `out` only if it is a terminal (or `force` is set, for tests).
  explicit ProgressBar(std::FILE* out = stderr, std::optional<std::uint64_t> frames_total = {},
                       bool force = false);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool enabled() const { return enabled_; }
  void SetTotal(std::optional<std::uint64_t> frames_total) { total_ = frames_total; }
  void Update(std::uint64_t frames_done);
  // Draws the final state and ends the line. Idempotent; the destructor calls it.
  void Finish();
  ProgressState state() const;

 private:
  void Draw();

  std::FILE* out_;
  bool enabled_;
  bool finished_ = false;
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  std::size_t last_width_ = 0;
};

}  // namespace demopack::host

#pragma once
// A one-line progress display for long runs on standard error: frames done of the
// total, a bar, the percentage, the time elapsed and the time left, and the speed as a
// multiple of real time. It is redrawn in place with a carriage return, at most ten
// times a second, fitted to the terminal's width (FormatProgress), and only when the
// stream is a terminal; elsewhere it prints nothing.
//
// Text that the run prints to the same terminal goes through Print, which takes the
// bar off its line first, so the two never run into each other; the bar comes back at
// the next update, on a line of its own.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace demopack::host {

struct ProgressState {
  std::uint64_t frames_done = 0;
  std::optional<std::uint64_t> frames_total;
  double wall_seconds = 0;  // since the start
};

// Machine seconds per wall second (0 before any time has passed).
double SpeedOf(const ProgressState& state);
// "frame 350 of 700 [##########..........] 50%  0:02 elapsed  0:02 left  2.0x real time",
// or without a total: "frame 350  0:02 elapsed  2.0x real time". In at most `width`
// columns (0: any) the least useful fields go first: the speed, the time elapsed, the
// bar, the percentage, until frames done of the total and the time left are left
// ("frame 350 of 700  0:02 left", then "350/700 0:02 left"); only a width narrower
// than that cuts the line.
std::string FormatProgress(const ProgressState& state, std::size_t width = 0);
// "1:03.86" or "1:02:03.86": a length in minutes and seconds with hundredths.
std::string FormatLength(double seconds);
// "812 bytes", "45.3 kB", "52.1 MB", "1.25 GB" (powers of 1000).
std::string FormatSize(std::uintmax_t bytes);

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
  // Writes `text` to `to` (the run's own output) with the bar out of its way.
  void Print(std::string_view text, std::FILE* to);
  // Takes the bar off the screen, so that a closing line can take its place.
  // Idempotent; the destructor calls it.
  void Finish();
  ProgressState state() const;

 private:
  void Draw();
  void Clear();

  std::FILE* out_;
  bool enabled_;
  bool finished_ = false;
  bool shown_ = false;          // the bar is on the screen now
  bool at_line_start_ = true;   // the run's own output ended with a line feed
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace demopack::host

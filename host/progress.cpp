#include "host/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

#include "machine/clock.h"

namespace demopack::host {

namespace {

constexpr double kFrameRate =
    static_cast<double>(timing::kFrameRateNum) / static_cast<double>(timing::kFrameRateDen);
constexpr int kBarWidth = 20;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string ClockText(double seconds) {
  // Rounded before it is split, so 59.6 seconds reads 1:00; 3725 seconds reads 1:02:05.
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

// Columns of the terminal behind `out`, or 0 when it does not say.
std::size_t TerminalWidth(std::FILE* out) {
  winsize size{};
  // This fails when `out` is not a terminal; Draw then leaves the line uncut.
  if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

double SpeedOf(const ProgressState& state) {
  // With no time elapsed there is no speed to give; FormatProgress takes 0 as the sign to omit
  // both speed and time left.
  if (state.wall_seconds <= 0) return 0;
  return static_cast<double>(state.frames_done) / kFrameRate / state.wall_seconds;
}

namespace {

// The fields of a progress line, each as it is shown (empty: not known yet).
struct ProgressFields {
  std::string done;     // "frame 350 of 700", "frame 350"
  std::string bar;      // "[##########..........]"
  std::string percent;  // "50%"
  std::string elapsed;  // "0:02 elapsed"
  std::string left;     // "0:02 left"
  std::string speed;    // "2.0x real time"
  std::string compact;  // "350/700", "350": the done field in the fewest columns
};

ProgressFields FieldsOf(const ProgressState& state) {
  ProgressFields fields;
  fields.done = "frame " + std::to_string(state.frames_done);
  fields.compact = std::to_string(state.frames_done);
  const bool has_total = state.frames_total && *state.frames_total > 0;
  if (has_total) {
    const auto total = *state.frames_total;
    const auto done = std::min(state.frames_done, total);
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    const auto filled = static_cast<int>(fraction * kBarWidth);
    fields.done += " of " + std::to_string(total);
    fields.compact += "/" + std::to_string(total);
    fields.bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                 std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
    fields.percent = std::to_string(static_cast<int>(fraction * 100)) + "%";
  }
  fields.elapsed = ClockText(state.wall_seconds) + " elapsed";
  const double speed = SpeedOf(state);
  if (speed > 0) {
    if (has_total && *state.frames_total > state.frames_done) {
      const double frames_left = static_cast<double>(*state.frames_total - state.frames_done);
      const double frames_per_second = static_cast<double>(state.frames_done) / state.wall_seconds;
      fields.left = ClockText(frames_left / frames_per_second) + " left";
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.1fx real time", speed);
    fields.speed = text;
  }
  return fields;
}

// The done field, then the others each after `gap`, the empty ones left out.
std::string Joined(const std::string& done, std::initializer_list<const std::string*> others,
                   const char* gap = "  ") {
  std::string line = done;
  for (const std::string* field : others) {
    if (!field->empty()) line += gap + *field;
  }
  return line;
}

}  // namespace

std::string FormatProgress(const ProgressState& state, std::size_t width) {
  const ProgressFields f = FieldsOf(state);
  // The bar and its percentage go together, as they always have.
  const std::string done_bar = f.bar.empty() ? f.done : f.done + " " + f.bar + " " + f.percent;
  // From the richest line to the barest: the speed goes first, then the time elapsed,
  // the bar and the percentage; frames done of the total and the time left stay.
  const std::string layouts[] = {
      Joined(done_bar, {&f.elapsed, &f.left, &f.speed}),
      Joined(done_bar, {&f.elapsed, &f.left}),
      Joined(done_bar, {&f.left}),
      Joined(f.done + (f.percent.empty() ? "" : " " + f.percent), {&f.left}),
      Joined(f.done, {&f.left}),
      Joined(f.compact, {&f.left}, " "),
  };
  if (width == 0) return layouts[0];
  for (const auto& line : layouts) {
    if (line.size() <= width) return line;
  }
  return layouts[std::size(layouts) - 1].substr(0, width);
}

std::string FormatLength(double seconds) {
  // Rounding to hundredths before splitting lets the carry through: 59.996 becomes 6000 hundredths
  // and reads 1:00.00, not 0:60.00.
  const auto hundredths = static_cast<long long>(std::llround(std::max(0.0, seconds) * 100));
  const long long whole = hundredths / 100;
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60, hundredths % 100);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", whole / 60, whole % 60,
                  hundredths % 100);
  }
  return text;
}

std::string FormatSize(std::uintmax_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : "%.1f %s", value, units[unit]);
  return text;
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
  // Stored before either return, so state() stays current even when nothing is drawn.
  done_ = frames_done;
  if (!enabled_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  // After Print has cleared the bar, shown_ is false, so the next update redraws without waiting
  // out the interval.
  if (shown_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  Draw();
}

void ProgressBar::Draw() {
  // One column spare: a line that fills the last column would wrap on some terminals.
  const std::size_t width = TerminalWidth(out_);
  const auto line = FormatProgress(state(), width > 1 ? width - 1 : 0);
  // The run's output stopped inside a line: leave it there and draw below it.
  std::fprintf(out_, "%s\r%s\x1b[K", at_line_start_ ? "" : "\n", line.c_str());
  std::fflush(out_);
  at_line_start_ = true;
  shown_ = true;
}

void ProgressBar::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  shown_ = false;
}

void ProgressBar::Print(std::string_view text, std::FILE* to) {
  // Returning here also protects text.back() below, which is undefined on an empty view.
  if (text.empty()) return;
  if (enabled_) Clear();
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
  at_line_start_ = text.back() == '\n';
}

void ProgressBar::Finish() {
  if (finished_) return;
  // From here on Update still counts frames but no longer draws.
  finished_ = true;
  if (enabled_) Clear();
}

}  // namespace demopack::host

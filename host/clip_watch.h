#pragma once
// Following a run frame by frame for a recording of part of it (or all of it).
//
// ClipWatch numbers the frames the display shows as the capture does (1 is the first
// frame event, the closing frame comes last: display/closing_frame.h) and hands on those
// from `first` to `last` with the sound that goes with them: the card's output from the
// retrace that ends frame first - 1 (the run's start for frame 1) to the retrace that
// ends frame `last`. The card is brought up to date before each frame event, so that is
// exactly that stretch of the whole run's sound. Frames before `first` are counted and
// nothing else: the run goes on as it would, its sound state carrying on. After frame
// `last` the watch asks the machine to stop.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "display/closing_frame.h"
#include "display/display_image.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"

namespace demopack::host {

struct ClipSpan {
  std::uint64_t first = 1;             // from 1
  std::optional<std::uint64_t> last;   // empty: to the run's end
};

// One frame of the span.
struct ShownFrame {
  std::uint64_t number = 0;  // in the whole run, from 1
  std::span<const std::uint8_t> frame_buffer;  // 64,000 bytes
  const Dac* dac = nullptr;
  // In text mode, the 80x25 cells at B800:0000 the frame shows; empty in mode 13h.
  std::span<const std::uint8_t> text_cells;
  const FrameEvent* event = nullptr;      // the frame event; null for the closing frame
  const display::DisplayFrame* closing = nullptr;  // the closing frame's picture, else null
};

class ClipWatch {
 public:
  // Throws std::invalid_argument when `last` comes before `first` or first is 0.
  explicit ClipWatch(ClipSpan span = {});
  ClipWatch(const ClipWatch&) = delete;
  ClipWatch& operator=(const ClipWatch&) = delete;

  void OnFrame(std::function<void(const ShownFrame&)> callback);
  void OnSound(std::function<void(std::span<const std::int16_t>)> callback);

  // Subscribes to the machine's frame events / the card's output until Finish or Detach.
  void Attach(Machine& machine);
  void Attach(driver::VirtualGus& card);
  // Unsubscribes, then hands on the closing frame when the run ran to its own end (not
  // stopped after `last`) and it falls in the span. Idempotent.
  void Finish(const Machine& machine);
  void Detach();

  const ClipSpan& span() const { return span_; }
  std::uint64_t frames_seen() const { return seen_; }    // of the whole run so far
  std::uint64_t frames_shown() const { return shown_; }  // of the span
  bool reached_last() const { return reached_last_; }
  // Stereo sample frames the card played before the span's sound began.
  std::uint64_t samples_before() const { return samples_before_; }

 private:
  void Show(const ShownFrame& frame);

  ClipSpan span_;
  std::function<void(const ShownFrame&)> on_frame_;
  std::function<void(std::span<const std::int16_t>)> on_sound_;
  std::uint64_t seen_ = 0;
  std::uint64_t shown_ = 0;
  bool sound_open_ = false;
  std::uint64_t samples_before_ = 0;
  bool reached_last_ = false;
  bool finished_ = false;
  display::DisplaySnapshot last_;  // the latest frame event
  Registration frames_;
  Registration sound_;
};

}  // namespace demopack::host

/*
 * Cuts one span of frames, and the sound belonging to it, out of a run. The frame observer does
 * the counting and sets sound_open_, which the card's sink consults for each batch of samples, so
 * the two subscriptions stay in step through that flag. Finish adds the closing frame if the run
 * ended by itself.
 */
#include "host/clip_watch.h"

#include <stdexcept>
#include <string>

namespace demopack::host {

namespace {

// The span points into the snapshot, so it is good only while that snapshot lives unchanged.
std::span<const std::uint8_t> TextCellsOf(const display::DisplaySnapshot& snapshot) {
  if (!display::IsTextMode(snapshot.video_mode)) return {};
  return snapshot.text_cells;
}

}  // namespace

// No frame event comes before frame 1 to open the sound, so it starts open.
ClipWatch::ClipWatch(ClipSpan span) : span_(span), sound_open_(span.first == 1) {
  if (span.first == 0) throw std::invalid_argument("frames are counted from 1");
  if (span.last && *span.last < span.first) {
    throw std::invalid_argument("the clip ends at frame " + std::to_string(*span.last) +
                                ", before it begins at frame " + std::to_string(span.first));
  }
}

void ClipWatch::OnFrame(std::function<void(const ShownFrame&)> callback) {
  on_frame_ = std::move(callback);
}

void ClipWatch::OnSound(std::function<void(std::span<const std::int16_t>)> callback) {
  on_sound_ = std::move(callback);
}

void ClipWatch::Show(const ShownFrame& frame) {
  ++shown_;
  if (on_frame_) on_frame_(frame);
}

void ClipWatch::Attach(Machine& machine) {
  frames_ = machine.AddFrameObserver([this, &machine](const FrameEvent& event) {
    // Without this, frames arriving before the machine stops would be counted and shown past the
    // span.
    if (reached_last_) return;  // the stop asked for is on its way
    ++seen_;
    // Copied before the span too, because Finish compares the closing picture with the latest
    // frame seen.
    display::CopySnapshot(event, last_);
    if (seen_ >= span_.first) {
      Show(ShownFrame{seen_, event.frame_buffer, event.dac, TextCellsOf(last_), &event, nullptr});
    }
    // For a clip from frame 5, the event of frame 4 opens the sound.
    if (seen_ + 1 == span_.first) sound_open_ = true;  // the clip's sound starts here
    if (span_.last && seen_ == *span_.last) {
      reached_last_ = true;
      sound_open_ = false;
      machine.RequestStop();
    }
  });
}

void ClipWatch::Attach(driver::VirtualGus& card) {
  sound_ = card.AddSink([this](std::span<const std::int16_t> samples) {
    if (!sound_open_) {
      if (!reached_last_) samples_before_ += samples.size() / 2;
      return;
    }
    if (on_sound_) on_sound_(samples);
  });
}

void ClipWatch::Detach() {
  frames_.Reset();
  sound_.Reset();
}

void ClipWatch::Finish(const Machine& machine) {
  if (finished_) return;
  finished_ = true;
  Detach();
  if (reached_last_) return;
  auto closing = display::ClosingFrame(machine, seen_ > 0 ? &last_ : nullptr);
  if (!closing) return;
  ++seen_;
  // The closing frame counts as seen even when it falls outside the span.
  if (seen_ < span_.first || (span_.last && seen_ > *span_.last)) return;
  display::DisplaySnapshot now;
  display::CopySnapshot(machine, now);
  Show(ShownFrame{seen_, now.frame_buffer, &now.dac, TextCellsOf(now), nullptr, &*closing});
  if (span_.last && seen_ == *span_.last) reached_last_ = true;
}

}  // namespace demopack::host

#pragma once
// Recording a run: every frame the display shows and everything the sound card
// produces, into a video file.
//
// Recorder subscribes to the machine's frame events (each one drawn with RenderDisplay,
// text-mode frames too, and handed to the encoder as one video frame) and to the card's
// output (every block goes to the encoder's audio). On machine-clock timing the card
// produces its samples exactly as the clock advances and the machine brings it up to
// date before each frame event, so frame n and the sound up to its retrace arrive
// together: the two streams stay in step without any correction.
//
// FrameGrabber keeps one frame (the n-th frame event, or the last one) for a PNG.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "driver/virtual_gus.h"
#include "host/display_image.h"
#include "host/video_encoder.h"
#include "machine/machine.h"

namespace demopack::host {

struct VideoSize {
  int width = 1600;
  int height = 1200;
};
// Parses "WxH" (both positive and even); throws std::invalid_argument.
VideoSize ParseVideoSize(const std::string& text);

class Recorder {
 public:
  // Opens the file (see VideoEncoder for what it throws). With options.audio, attach a
  // card before the machine runs.
  Recorder(const std::string& path, const VideoOptions& options);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Subscribes to the machine's frame events. Call before the machine runs.
  void Attach(Machine& machine);
  // Subscribes to the card's output (it must run on machine-clock timing).
  void Attach(driver::VirtualGus& card);
  // Called after each frame is encoded, with the count so far (for a progress bar).
  void OnFrame(std::function<void(std::uint64_t frames)> callback);

  // Ends the file; later frame events and sound are ignored. Idempotent.
  void Finish();

  std::uint64_t frames_written() const;
  std::uint64_t audio_frames() const;  // stereo sample frames handed to the encoder

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class FrameGrabber {
 public:
  // Keeps the `nth` frame event (counted from 1), or the last one when `nth` is empty.
  explicit FrameGrabber(std::optional<std::uint64_t> nth = {});

  void Attach(Machine& machine);

  bool has_frame() const;
  std::uint64_t frames_seen() const;
  // The kept frame; throws std::runtime_error if the wanted frame never came.
  DisplayFrame Frame() const;
  void WritePng(const std::filesystem::path& path) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace demopack::host

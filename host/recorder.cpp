#include "host/recorder.h"

#include <stdexcept>

#include "host/png_writer.h"

namespace demopack::host {

VideoSize ParseVideoSize(const std::string& text) {
  const auto bad = [&] {
    return std::invalid_argument(
        "--size wants WIDTHxHEIGHT with even sides, e.g. 1600x1200, not \"" + text + "\"");
  };
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) throw bad();
  const auto number = [&](std::string_view digits) {
    if (digits.size() > 5) throw bad();
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') throw bad();
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const std::string_view view(text);
  const VideoSize size{number(view.substr(0, x)), number(view.substr(x + 1))};
  if (size.width <= 0 || size.height <= 0 || size.width % 2 != 0 || size.height % 2 != 0 ||
      size.width > kMaxImageSide || size.height > kMaxImageSide) {
    throw bad();
  }
  return size;
}

struct Recorder::State {
  State(const std::string& path, const VideoOptions& options) : encoder(path, options) {}

  VideoEncoder encoder;
  DisplayFrame frame;
  bool finished = false;
  bool audio = false;
  std::uint64_t audio_frames = 0;
  std::function<void(std::uint64_t)> on_frame;
};

Recorder::Recorder(const std::string& path, const VideoOptions& options)
    : state_(std::make_shared<State>(path, options)) {
  state_->audio = options.audio;
}

Recorder::~Recorder() {
  // The observers may outlive this object inside the machine; they must go quiet.
  state_->finished = true;
}

void Recorder::Attach(Machine& machine) {
  machine.AddFrameObserver([state = state_](const FrameEvent& event) {
    if (state->finished) return;
    RenderDisplay(event, state->frame);
    state->encoder.AddFrame(state->frame.image());
    if (state->on_frame) state->on_frame(state->encoder.frames_written());
  });
}

void Recorder::Attach(driver::VirtualGus& card) {
  if (!state_->audio) throw std::logic_error("recorder: opened without sound");
  card.AddSink([state = state_](std::span<const std::int16_t> samples) {
    if (state->finished) return;
    state->encoder.AddAudio(samples);
    state->audio_frames += samples.size() / 2;
  });
}

void Recorder::OnFrame(std::function<void(std::uint64_t frames)> callback) {
  state_->on_frame = std::move(callback);
}

void Recorder::Finish() {
  if (state_->finished) return;
  state_->finished = true;
  state_->encoder.Finish();
}

std::uint64_t Recorder::frames_written() const {
  return state_->encoder.frames_written();
}
std::uint64_t Recorder::audio_frames() const {
  return state_->audio_frames;
}

struct FrameGrabber::State {
  std::optional<std::uint64_t> nth;
  std::uint64_t seen = 0;
  bool kept = false;
  DisplaySnapshot snapshot;
};

FrameGrabber::FrameGrabber(std::optional<std::uint64_t> nth) : state_(std::make_shared<State>()) {
  if (nth && *nth == 0) throw std::invalid_argument("frames are counted from 1");
  state_->nth = nth;
}

void FrameGrabber::Attach(Machine& machine) {
  machine.AddFrameObserver([state = state_](const FrameEvent& event) {
    ++state->seen;
    if (state->nth && state->seen != *state->nth) return;
    CopySnapshot(event, state->snapshot);
    state->kept = true;
  });
}

bool FrameGrabber::has_frame() const {
  return state_->kept;
}
std::uint64_t FrameGrabber::frames_seen() const {
  return state_->seen;
}

DisplayFrame FrameGrabber::Frame() const {
  if (!state_->kept) {
    throw std::runtime_error(state_->nth ? "the run showed " + std::to_string(state_->seen) +
                                               " frames, not " + std::to_string(*state_->nth)
                                         : std::string("the run showed no frame"));
  }
  DisplayFrame frame;
  RenderDisplay(state_->snapshot, frame);
  return frame;
}

void FrameGrabber::WritePng(const std::filesystem::path& path) const {
  const auto frame = Frame();
  demopack::WritePng(path, frame.image());
}

}  // namespace demopack::host

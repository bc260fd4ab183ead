#include "host/recorder.h"

#include <stdexcept>

#include "host/png_writer.h"

namespace demopack::host {

namespace {

// What a machine shows before anything has run.
const DisplayFrame& StartPicture() {
  static const DisplayFrame picture = [] {
    const Machine fresh;
    return RenderDisplay(fresh);
  }();
  return picture;
}

}  // namespace

VideoSize ParseVideoSize(const std::string& text) {
  const auto bad = [&] {
    return std::invalid_argument("--size: WIDTHxHEIGHT with even sides up to " +
                                 std::to_string(kMaxVideoWidth) + "x" +
                                 std::to_string(kMaxVideoHeight) + ", e.g. 1600x1200, not \"" +
                                 text + "\"");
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
  if (size.width <= 0 || size.height <= 0 || size.width % 2 != 0 || size.height % 2 != 0) {
    throw bad();
  }
  if (size.width > kMaxVideoWidth || size.height > kMaxVideoHeight) {
    throw std::invalid_argument("--size: " + text + " is larger than the largest size, " +
                                std::to_string(kMaxVideoWidth) + "x" +
                                std::to_string(kMaxVideoHeight) +
                                " (memory grows with the square of the size)");
  }
  return size;
}

std::optional<DisplayFrame> ClosingFrame(const Machine& machine, const DisplayFrame* last) {
  DisplayFrame now = RenderDisplay(machine);
  if (now == (last != nullptr ? *last : StartPicture())) return std::nullopt;
  return now;
}

DisplayFrame ScaleNearest(const DisplayFrame& frame, VideoSize size) {
  DisplayFrame out;
  out.width = size.width;
  out.height = size.height;
  out.palette = frame.palette;
  out.pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  std::vector<int> columns(static_cast<std::size_t>(size.width));
  for (int x = 0; x < size.width; ++x) {
    columns[static_cast<std::size_t>(x)] =
        static_cast<int>(static_cast<std::int64_t>(x) * frame.width / size.width);
  }
  for (int y = 0; y < size.height; ++y) {
    const auto sy = static_cast<std::size_t>(static_cast<std::int64_t>(y) * frame.height /
                                             size.height);
    const std::uint8_t* row = frame.pixels.data() + sy * static_cast<std::size_t>(frame.width);
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * size.width;
    for (int x = 0; x < size.width; ++x) dst[x] = row[columns[static_cast<std::size_t>(x)]];
  }
  return out;
}

struct Recorder::State {
  State(const std::string& path, const VideoOptions& options) : encoder(path, options) {}

  VideoEncoder encoder;
  DisplayFrame frame;  // the last frame written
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
  // The observers may outlive this object inside the machine: the file is finished
  // now, however the run ended, and they go quiet.
  try {
    Finish();
  } catch (const std::exception&) {
    // Destructors must not throw; Finish() reports the same error when called.
  }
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

void Recorder::Finish(const Machine& machine) {
  if (state_->finished) return;
  const bool any = state_->encoder.frames_written() > 0;
  if (auto closing = ClosingFrame(machine, any ? &state_->frame : nullptr)) {
    state_->frame = std::move(*closing);
    state_->encoder.AddFrame(state_->frame.image());
    if (state_->on_frame) state_->on_frame(state_->encoder.frames_written());
  }
  Finish();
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
const VideoEncoder& Recorder::encoder() const {
  return state_->encoder;
}

struct FrameGrabber::State {
  std::optional<std::uint64_t> nth;
  std::uint64_t seen = 0;
  bool kept = false;
  bool finished = false;
  DisplaySnapshot last;  // the latest frame event
  DisplayFrame closing;  // the closing frame, when it is the one kept
  bool kept_closing = false;
  DisplaySnapshot snapshot;  // the kept frame event
};

FrameGrabber::FrameGrabber(std::optional<std::uint64_t> nth) : state_(std::make_shared<State>()) {
  if (nth && *nth == 0) throw std::invalid_argument("frames are counted from 1");
  state_->nth = nth;
}

void FrameGrabber::Attach(Machine& machine) {
  machine.AddFrameObserver([state = state_](const FrameEvent& event) {
    if (state->finished) return;
    ++state->seen;
    CopySnapshot(event, state->last);
    if (state->nth && state->seen != *state->nth) return;
    CopySnapshot(event, state->snapshot);
    state->kept = true;
  });
}

void FrameGrabber::Finish(const Machine& machine) {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  std::optional<DisplayFrame> closing;
  if (s.seen > 0) {
    DisplayFrame last;
    RenderDisplay(s.last, last);
    closing = ClosingFrame(machine, &last);
  } else {
    closing = ClosingFrame(machine, nullptr);
  }
  if (!closing) return;
  ++s.seen;
  if (s.nth && s.seen != *s.nth) return;
  s.closing = std::move(*closing);
  s.kept_closing = true;
  s.kept = true;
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
  if (state_->kept_closing) return state_->closing;
  DisplayFrame frame;
  RenderDisplay(state_->snapshot, frame);
  return frame;
}

void FrameGrabber::WritePng(const std::filesystem::path& path,
                            std::optional<VideoSize> size) const {
  const auto frame = Frame();
  if (size && (size->width != frame.width || size->height != frame.height)) {
    demopack::WritePng(path, ScaleNearest(frame, *size).image());
    return;
  }
  demopack::WritePng(path, frame.image());
}

}  // namespace demopack::host

#include "host/audio_out.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>

#include "host/sdl_hints.h"

namespace demopack::host {

namespace {
constexpr int kFullVolume = 100;

// ALSA reports every device it cannot open on standard error by itself; the one line
// the run prints says all of it.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void KeepAlsaQuiet() {
  static const bool once = [] {
    snd_lib_error_set_handler(&QuietAlsa);
    return true;
  }();
  (void)once;
}
}  // namespace

void ApplyVolume(std::span<std::int16_t> samples, int percent) {
  percent = std::clamp(percent, 0, kFullVolume);
  if (percent == kFullVolume) return;
  for (auto& s : samples) s = static_cast<std::int16_t>(s * percent / kFullVolume);
}

AudioOut::AudioOut(driver::VirtualGus& card, const AudioOptions& options) : card_(card) {
  SetVolume(options.volume_percent);
  muted_ = options.mute;
  SDL_SetMainReady();
  SetSdlHints();  // before the device's thread starts reading them
  KeepAlsaQuiet();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    if (Open(options)) {
      if (!options.deferred_start) Start();
      return;
    }
    error_ = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  } else {
    error_ = SDL_GetError();
  }
  if (error_.empty()) error_ = "no audio device";
}

bool AudioOut::Open(const AudioOptions& options) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(driver::kCardSampleRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = options.buffer_frames;
  want.callback = &AudioOut::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // opened paused
  if (device_ == 0) return false;
  buffer_frames_ = have.samples;
  return true;
}

void AudioOut::Start() {
  if (device_ == 0 || started_.exchange(true)) return;
  // The card first: its first pull must find pulled timing.
  card_.UsePulledTiming();
  follow_ = card_.machine().clock().Follow(this);
  if (!paused_.load()) SDL_PauseAudioDevice(device_, 0);
}

AudioOut::~AudioOut() {
  follow_.Reset();  // the clock goes on by itself from where it stands
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // waits for a running callback
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::uint64_t AudioOut::FramesSinceLastPull(std::chrono::steady_clock::time_point now) const {
  if (paused_.load()) return paused_frames_;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - pulled_at_).count();
  if (ns <= 0) return 0;
  const auto frames = static_cast<std::uint64_t>(ns) * driver::kCardSampleRate / 1'000'000'000u;
  return std::min(frames, last_block_);
}

std::optional<Ticks> AudioOut::PlayedTicks() {
  std::lock_guard lock(position_mutex_);
  if (!have_position_) return std::nullopt;
  // The middle of the last block, so a change the machine makes between two pulls
  // reaches the sound within half a block of its tick.
  const std::uint64_t frame =
      pulled_end_ - last_block_ / 2 + FramesSinceLastPull(std::chrono::steady_clock::now());
  return TicksOfSampleFrames(frame, driver::kCardSampleRate);
}

void AudioOut::SetVolume(int percent) {
  volume_ = std::clamp(percent, 0, kFullVolume);
}

int AudioOut::StepVolume(int steps) {
  // Steps land on multiples of the step, whatever the volume was.
  const int now = volume_.load();
  int next = steps > 0 ? (now / kVolumeStep + steps) * kVolumeStep
                       : ((now + kVolumeStep - 1) / kVolumeStep + steps) * kVolumeStep;
  next = std::clamp(next, 0, kFullVolume);
  volume_ = next;
  return next;
}

void AudioOut::SetMuted(bool muted) {
  muted_ = muted;
}

void AudioOut::SetPaused(bool paused) {
  if (device_ == 0) {
    paused_ = paused;
    return;
  }
  {
    // The device's position stands still while paused, and goes on from there.
    std::lock_guard lock(position_mutex_);
    if (paused_.load() == paused) return;
    const auto now = std::chrono::steady_clock::now();
    if (paused) {
      paused_frames_ = have_position_ ? FramesSinceLastPull(now) : 0;
    } else {
      pulled_at_ = now - std::chrono::nanoseconds(paused_frames_ * 1'000'000'000u /
                                                  driver::kCardSampleRate);
    }
    paused_ = paused;
  }
  if (started_.load()) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOut::RenderPast(Ticks until) {
  if (device_ == 0 || !started_.load() || !paused_.load()) return;
  std::uint64_t frames = 0;
  {
    std::lock_guard lock(position_mutex_);
    if (!have_position_) return;
    const std::uint64_t at = pulled_end_ - last_block_ / 2 + paused_frames_;
    const std::uint64_t due = driver::SampleFramesAt(until);
    if (due <= at) return;
    frames = due - at;
  }
  // Paused, no callback pulls meanwhile.
  past_.resize(static_cast<std::size_t>(frames) * 2);
  const std::uint64_t end = card_.Pull(past_);
  std::lock_guard lock(position_mutex_);
  pulled_end_ = end;
}

void AudioOut::Callback(void* self, std::uint8_t* stream, int bytes) {
  auto& out = *static_cast<AudioOut*>(self);
  const auto called = std::chrono::steady_clock::now();
  const std::span<std::int16_t> samples(reinterpret_cast<std::int16_t*>(stream),
                                        static_cast<std::size_t>(bytes) / sizeof(std::int16_t));
  const std::uint64_t end = out.card_.Pull(samples);
  ApplyVolume(samples, out.muted_.load() ? 0 : out.volume_.load());
  out.frames_pulled_ += samples.size() / 2;
  std::lock_guard lock(out.position_mutex_);
  out.have_position_ = true;
  out.pulled_end_ = end;
  out.last_block_ = samples.size() / 2;
  out.pulled_at_ = called;
}

}  // namespace demopack::host

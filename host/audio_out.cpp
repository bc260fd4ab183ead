/*
 * Feeds the card's mixer output to an SDL device from a callback. The constructor tries the host's
 * device first and falls back to the silent one, keeping the first failure's reason. Control calls
 * change atomics that the callback reads for each buffer, so a new volume or mute takes effect at
 * the next pull.
 */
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
  // The product is computed in int, so it can't overflow; division truncates toward zero: -32768
  // at 50 percent gives -16384.
  for (auto& s : samples) s = static_cast<std::int16_t>(s * percent / kFullVolume);
}

AudioOut::AudioOut(driver::VirtualGus& card, const AudioOptions& options) : card_(card) {
  // Volume and mute are set before Open because the callback can run before the constructor
  // returns.
  SetVolume(options.volume_percent);
  muted_ = options.mute;
  SDL_SetMainReady();
  SetSdlHints();  // before the device's thread starts reading them
  KeepAlsaQuiet();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    if (Open(options)) return;
    // Copied before the subsystem quits, as later SDL calls may replace the message.
    error_ = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  } else {
    error_ = SDL_GetError();
  }
  if (error_.empty()) error_ = "no audio device";
  // The stand-in: SDL's silent driver, which pulls in real time.
  if (SDL_AudioInit("dummy") != 0) return;
  stand_in_ = true;
  if (!Open(options)) SDL_AudioQuit();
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
  // No format changes are allowed, so SDL converts if needed and the callback gets 16-bit stereo.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) return false;
  buffer_frames_ = have.samples;
  // SDL opens devices paused; pulling starts here.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

AudioOut::~AudioOut() {
  // With no device, the constructor has already undone its audio setup.
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // waits for a running callback
  if (stand_in_) {
    SDL_AudioQuit();
  } else {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void AudioOut::SetVolume(int percent) {
  volume_ = std::clamp(percent, 0, kFullVolume);
}

int AudioOut::StepVolume(int steps) {
  // Steps land on multiples of the step, whatever the volume was.
  const int now = volume_.load();
  // From 45, one step up gives (4 + 1) * 10 = 50; one down rounds up first, (5 - 1) * 10 = 40.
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
  // The exchange records the state even without a device and skips repeated requests.
  if (paused_.exchange(paused) == paused || device_ == 0) return;
  SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOut::Callback(void* self, std::uint8_t* stream, int bytes) {
  auto& out = *static_cast<AudioOut*>(self);
  const std::span<std::int16_t> samples(reinterpret_cast<std::int16_t*>(stream),
                                        static_cast<std::size_t>(bytes) / sizeof(std::int16_t));
  out.card_.Pull(samples);
  // Muting scales after the pull, so the card still advances.
  ApplyVolume(samples, out.muted_.load() ? 0 : out.volume_.load());
  out.frames_pulled_ += samples.size() / 2;
}

}  // namespace demopack::host

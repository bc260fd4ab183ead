#include "host/audio_out.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>

namespace demopack::host {

namespace {
constexpr int kFullVolume = 100;
}  // namespace

void ApplyVolume(std::span<std::int16_t> samples, int percent) {
  percent = std::clamp(percent, 0, kFullVolume);
  if (percent == kFullVolume) return;
  for (auto& s : samples) s = static_cast<std::int16_t>(s * percent / kFullVolume);
}

AudioOut::AudioOut(driver::VirtualGus& card, const AudioOptions& options) : card_(card) {
  SetVolume(options.volume_percent);
  if (options.mute) return;
  SDL_SetMainReady();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error_ = std::string("no sound: ") + SDL_GetError();
    return;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(driver::kCardSampleRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = options.buffer_frames;
  want.callback = &AudioOut::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error_ = std::string("no sound: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  buffer_frames_ = have.samples;
  SDL_PauseAudioDevice(device_, 0);
}

AudioOut::~AudioOut() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // waits for a running callback
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOut::SetVolume(int percent) {
  volume_ = std::clamp(percent, 0, kFullVolume);
}

void AudioOut::Callback(void* self, std::uint8_t* stream, int bytes) {
  auto& out = *static_cast<AudioOut*>(self);
  const std::span<std::int16_t> samples(reinterpret_cast<std::int16_t*>(stream),
                                        static_cast<std::size_t>(bytes) / sizeof(std::int16_t));
  out.card_.Pull(samples);
  ApplyVolume(samples, out.volume_.load());
  out.frames_pulled_ += samples.size() / 2;
}

}  // namespace demopack::host

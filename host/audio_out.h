#pragma once
// The sound card on the host's speakers.
//
// Opens an SDL audio device (48,000 Hz, stereo, signed 16-bit, callback mode) whose
// callback pulls the card's mixer output with VirtualGus::Pull (under the machine's
// interrupt lock) and scales it by the volume. The card must use pulled timing
// (VirtualGus::Timing::kPulled): on a real-time run the device's own clock paces the
// sound, never the frames. Muted, no device is opened and the card stays silent.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "driver/virtual_gus.h"

namespace demopack::host {

struct AudioOptions {
  bool mute = false;
  int volume_percent = 100;            // 0-100
  std::uint16_t buffer_frames = 1024;  // device buffer, in stereo sample frames
};

class AudioOut {
 public:
  // Opens and starts the device unless muted. When the host has no audio device the
  // sound is off and error() says why; nothing is thrown.
  AudioOut(driver::VirtualGus& card, const AudioOptions& options = {});
  ~AudioOut();  // stops the callback before returning
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;

  bool playing() const { return device_ != 0; }
  const std::string& error() const { return error_; }

  void SetVolume(int percent);  // clamped to 0-100
  int volume() const { return volume_.load(); }
  std::uint64_t frames_pulled() const { return frames_pulled_.load(); }
  // The buffer size the device was opened with (it may differ from the one asked for).
  std::uint16_t buffer_frames() const { return buffer_frames_; }

 private:
  static void Callback(void* self, std::uint8_t* stream, int bytes);

  driver::VirtualGus& card_;
  std::uint32_t device_ = 0;
  std::string error_;
  std::atomic<int> volume_{100};
  std::atomic<std::uint64_t> frames_pulled_{0};
  std::uint16_t buffer_frames_ = 0;
};

// Scales interleaved samples by percent / 100 (100 leaves them as they are).
void ApplyVolume(std::span<std::int16_t> samples, int percent);

}  // namespace demopack::host

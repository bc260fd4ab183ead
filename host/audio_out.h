#pragma once
// The sound card on the host's speakers.
//
// Opens an SDL audio device (48,000 Hz, stereo, signed 16-bit, callback mode) whose
// callback pulls the card's mixer output with VirtualGus::Pull (under the machine's
// interrupt lock) and scales it by the volume. The card must use pulled timing
// (VirtualGus::Timing::kPulled): on a real-time run the device's own clock paces the
// sound, never the frames.
//
// When the host has no usable audio device, SDL's silent stand-in device (its "dummy"
// driver, which keeps real time) pulls the card instead, so the card plays on at the
// same pace (into a WAV file, say) and nothing but the speakers is missing; the audio
// library's own complaints on standard error are kept quiet. Muted, the card is pulled
// as ever and the device plays silence, so unmuting brings the music back at once.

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
  static constexpr int kVolumeStep = 10;  // percent, for volume keys

  // Opens and starts the device; never throws. Without a host device, error() says
  // why and the stand-in device pulls the card.
  AudioOut(driver::VirtualGus& card, const AudioOptions& options = {});
  ~AudioOut();  // stops the callback before returning
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;

  // A device (the host's or the stand-in) pulls the card.
  bool pulling() const { return device_ != 0; }
  // The sound reaches the host's audio device (false with the stand-in).
  bool audible() const { return device_ != 0 && !stand_in_; }
  // Why there is no host device; empty when there is one.
  const std::string& error() const { return error_; }

  void SetVolume(int percent);  // clamped to 0-100
  int volume() const { return volume_.load(); }
  // Volume up or down by kVolumeStep, clamped; returns the new volume.
  int StepVolume(int steps);
  void SetMuted(bool muted);
  bool muted() const { return muted_.load(); }
  // Paused, the device plays silence without pulling the card, so the card's sound
  // stands still with the machine clock and goes on from the same sample.
  void SetPaused(bool paused);
  bool paused() const { return paused_.load(); }

  std::uint64_t frames_pulled() const { return frames_pulled_.load(); }
  // The buffer size the device was opened with (it may differ from the one asked for).
  std::uint16_t buffer_frames() const { return buffer_frames_; }

 private:
  static void Callback(void* self, std::uint8_t* stream, int bytes);
  bool Open(const AudioOptions& options);

  driver::VirtualGus& card_;
  std::uint32_t device_ = 0;
  bool stand_in_ = false;
  std::string error_;
  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> frames_pulled_{0};
  std::uint16_t buffer_frames_ = 0;
};

// Scales interleaved samples by percent / 100 (100 leaves them as they are).
void ApplyVolume(std::span<std::int16_t> samples, int percent);

}  // namespace demopack::host

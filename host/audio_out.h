#pragma once
// The sound card on the host's speakers.
//
// Opens an SDL audio device (48,000 Hz, stereo, signed 16-bit, callback mode) whose
// callback pulls the card's mixer output with VirtualGus::Pull (under the machine's
// interrupt lock) and scales it by the volume. When the device starts, the card goes
// over to pulled timing (VirtualGus::UsePulledTiming) and the machine clock follows
// the device (Clock::Follow): the device's position is the middle of the block it
// pulled last (SDL 2 does not say how much of it is still buffered), moved on with
// the steady clock between pulls, so the picture and the tune keep together over
// hours whatever the device's own rate is. What a listener hears trails the picture
// by the device's buffer, a constant that does not grow.
//
// When the host has no usable audio device nothing pulls the card: it stays on
// machine-clock timing and renders as the clock advances, as on a headless run (so a
// WAV file still gets the music), and the audio library's own complaints on standard
// error are kept quiet. Muted, the card is pulled as ever and the device plays
// silence, so unmuting brings the music back at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/virtual_gus.h"

namespace demopack::host {

struct AudioOptions {
  bool mute = false;
  int volume_percent = 100;            // 0-100
  std::uint16_t buffer_frames = 1024;  // device buffer, in stereo sample frames
  // The device is opened but stays silent, and neither the card nor the clock follows
  // it, until Start() (a run that goes quietly to a frame first).
  bool deferred_start = false;
};

class AudioOut : private Clock::Source {
 public:
  static constexpr int kVolumeStep = 10;  // percent, for volume keys

  // Opens and starts the device (unless deferred); never throws. Without a host
  // device, error() says why and nothing pulls the card.
  AudioOut(driver::VirtualGus& card, const AudioOptions& options = {});
  ~AudioOut() override;  // stops the callback and the clock's following before returning
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;

  // A deferred device starts: the card is pulled from where it stands and the clock
  // follows. Nothing when it runs already or there is no device. Safe from the
  // machine's thread.
  void Start();
  // The host's audio device pulls the card (or will, after Start).
  bool pulling() const { return device_ != 0; }
  // The sound reaches the host's audio device.
  bool audible() const { return device_ != 0; }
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
  // Paused: the machine went on to `until` (a frame stepped through) without the device.
  // The card's sound up to there is made past the device (its sinks get it, the
  // speakers do not) and the device's position moves on with it, so the clock and the
  // sound stay together when the device goes on.
  void RenderPast(Ticks until);

  std::uint64_t frames_pulled() const { return frames_pulled_.load(); }
  // Where the device's sound stands now, in machine ticks (what the clock follows);
  // nothing before its first pull.
  std::optional<Ticks> device_ticks() { return PlayedTicks(); }
  // The buffer size the device was opened with (it may differ from the one asked for).
  std::uint16_t buffer_frames() const { return buffer_frames_; }

 private:
  static void Callback(void* self, std::uint8_t* stream, int bytes);
  bool Open(const AudioOptions& options);
  std::optional<Ticks> PlayedTicks() override;
  // Sample frames the device has gone since its last pull, at most that pull's size.
  std::uint64_t FramesSinceLastPull(std::chrono::steady_clock::time_point now) const;

  driver::VirtualGus& card_;
  std::uint32_t device_ = 0;
  std::string error_;
  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> frames_pulled_{0};
  std::uint16_t buffer_frames_ = 0;

  // The device's position, as of its last pull (under position_mutex_).
  mutable std::mutex position_mutex_;
  bool have_position_ = false;
  std::uint64_t pulled_end_ = 0;    // on the card's sink timeline
  std::uint64_t last_block_ = 0;    // frames of the last pull
  std::chrono::steady_clock::time_point pulled_at_;
  std::uint64_t paused_frames_ = 0;  // frames since the last pull when paused
  std::vector<std::int16_t> past_;   // what RenderPast makes

  Registration follow_;  // the machine clock follows the device while this lasts
};

// Scales interleaved samples by percent / 100 (100 leaves them as they are).
void ApplyVolume(std::span<std::int16_t> samples, int percent);

}  // namespace demopack::host

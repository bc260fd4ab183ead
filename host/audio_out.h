#pragma once
// The sound card on the host's speakers.
//
// The card keeps the machine's time like on any run: it renders as the machine clock
// advances and hands its samples to its sinks. The device is one more sink: what the
// card makes waits in a queue until the device's callback (SDL, 48,000 Hz, stereo,
// signed 16-bit) takes it and scales it by the volume. Nothing the host does reaches
// the card: a device at its own rate, a late callback or a stalled process change
// when the sound is heard, never what it is. The machine is kept a little ahead of
// the device by its pacer (host/real_time_pacer.h), which reads where the listener is
// (HeardFrame) and waits at frame events for the device to catch up.
//
// Gaps: when the queue runs dry while the run goes on (the host fell behind by more
// than the lead), the device plays silence, counted in gaps(), and waits to have a
// little sound queued again before it goes on. Before Start, after Finishing() and
// while paused, silence is no gap.
//
// Without a usable host device the card still has this sink (so it renders as on a
// run that records its sound) and error() says why there is no sound; the audio
// library's own complaints on standard error are kept quiet. Muted, the device plays
// silence and takes the card's sound as ever, so unmuting brings the music back at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "driver/virtual_gus.h"

namespace demopack::host {

struct AudioOptions {
  bool mute = false;
  int volume_percent = 100;            // 0-100
  std::uint16_t buffer_frames = 1024;  // device buffer, in stereo sample frames
  // The device takes nothing of the card's sound until Start() (a run that goes
  // quietly to a frame first).
  bool deferred_start = false;
  // How much sound must be queued before the device plays it (at the start, after a
  // gap), in sample frames.
  std::uint32_t prime_frames = driver::kCardSampleRate / 20;  // 50 ms
};

// Silence the device played because the card's sound came too late.
struct SoundGaps {
  std::uint64_t count = 0;   // separate gaps
  std::uint64_t frames = 0;  // their sample frames, in all
};

class AudioOut {
 public:
  static constexpr int kVolumeStep = 10;  // percent, for volume keys

  // Opens the device and joins the card's sinks (taking its sound unless deferred);
  // never throws. Without a host device, error() says why. On the machine's thread, or
  // while the machine does not run.
  AudioOut(driver::VirtualGus& card, const AudioOptions& options = {});
  ~AudioOut();  // stops the callback and leaves the card's sinks before returning
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;

  // A deferred device starts taking the card's sound, from its next sample. Nothing when
  // it takes it already. On the machine's thread.
  void Start();
  bool started() const { return started_.load(); }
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
  // Paused, the device plays silence and takes nothing: its sound goes on from the same
  // sample.
  void SetPaused(bool paused);
  bool paused() const;

  // The card's sample frame (counted from the machine's tick 0) the listener hears now:
  // the device's last block, moved on with the steady clock while it plays. Nothing
  // before Start or without a device.
  std::optional<std::uint64_t> HeardFrame() const;
  // The card's sample frames queued for the device, not taken yet.
  std::uint64_t QueuedFrames() const;
  // Drops the queued sound before the card's sample frame `frame` (sound the machine
  // made past the device, while a paused run was stepped on), as if it had been heard.
  void SkipTo(std::uint64_t frame);
  // The run made its last sound: what is queued plays out, and the silence after it is
  // no gap.
  void Finishing();
  // Waits until the device takes its next block, or `limit` passes.
  void WaitForTheDevice(std::chrono::milliseconds limit) const;

  SoundGaps gaps() const;
  // Sample frames of the card's sound the device took.
  std::uint64_t frames_played() const;
  // The buffer size the device was opened with (it may differ from the one asked for).
  std::uint16_t buffer_frames() const { return buffer_frames_; }

 private:
  static void Callback(void* self, std::uint8_t* stream, int bytes);
  bool Open(const AudioOptions& options);
  void Take(std::span<const std::int16_t> samples);  // the card's sink
  void Fill(std::span<std::int16_t> out);            // the device's callback, under mutex_

  driver::VirtualGus& card_;
  std::uint32_t device_ = 0;
  std::string error_;
  std::uint16_t buffer_frames_ = 0;
  std::uint32_t prime_frames_ = 0;
  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};
  std::atomic<bool> started_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable took_;
  std::deque<std::int16_t> queue_;  // interleaved stereo
  std::uint64_t origin_ = 0;        // the card's sample frame the queue started at
  std::uint64_t taken_ = 0;         // frames taken (or skipped) since then
  std::uint64_t block_ = 0;         // frames of sound in the last block
  std::chrono::steady_clock::time_point block_at_;
  std::uint64_t blocks_ = 0;        // callbacks so far
  bool paused_ = false;
  bool playing_ = false;  // primed: the device plays what is queued
  bool finishing_ = false;
  bool in_gap_ = false;
  SoundGaps gaps_;

  Registration sink_;  // last, so it ends first
};

// Scales interleaved samples by percent / 100 (100 leaves them as they are).
void ApplyVolume(std::span<std::int16_t> samples, int percent);

}  // namespace demopack::host

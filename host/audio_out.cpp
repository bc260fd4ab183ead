/*
 * Moves the card's sound from the machine's thread to SDL's audio thread through one queue. Take
 * appends what the card renders, and Callback has Fill drain it block by block; both hold mutex_,
 * which also guards the position and gap counters. Fill plays only once enough is queued, and a
 * block it can't fill sends it back to waiting. Volume, mute and started_ are atomics, so they are
 * read without the lock. The listener's place is origin_ plus taken_, corrected by the time since
 * the last block began.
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

// The handler is global to the process, so the static's one-time initialisation installs it once
// however many AudioOut objects are made.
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
  // The product is an int, so -32768 * 99 doesn't overflow; the division rounds toward zero, so -3
  // at 50 percent becomes -1.
  for (auto& s : samples) s = static_cast<std::int16_t>(s * percent / kFullVolume);
}

AudioOut::AudioOut(driver::VirtualGus& card, const AudioOptions& options)
    : card_(card), prime_frames_(options.prime_frames) {
  SetVolume(options.volume_percent);
  muted_ = options.mute;
  SDL_SetMainReady();
  SetSdlHints();  // before the device's thread starts reading them
  KeepAlsaQuiet();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    if (!Open(options)) {
      // Copied before the subsystem is shut down, since a later SDL call may replace the message.
      error_ = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  } else {
    error_ = SDL_GetError();
  }
  if (device_ == 0 && error_.empty()) error_ = "no audio device";
  sink_ = card_.AddSink([this](std::span<const std::int16_t> samples) { Take(samples); });
  if (!options.deferred_start) Start();
  // Last, because callbacks begin here and should find the sink and the start state already set
  // up.
  if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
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
  // With no changes allowed, SDL converts for hardware that differs, so the callback can count on
  // the format asked for.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // opened paused
  if (device_ == 0) return false;
  buffer_frames_ = have.samples;
  return true;
}

AudioOut::~AudioOut() {
  // The sink goes first so that no more samples arrive; closing the device then ends the callbacks
  // while the mutex and queue still exist.
  sink_.Reset();
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // waits for a running callback
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOut::Start() {
  if (started_.load()) return;
  // Where both locks are needed, the card's comes before mutex_; the opposite order elsewhere
  // could deadlock.
  std::lock_guard card_lock(card_.machine().interrupt_lock());
  std::lock_guard lock(mutex_);
  origin_ = card_.frames_produced();  // the next sample the card makes
  started_ = true;
}

void AudioOut::Take(std::span<const std::int16_t> samples) {
  // Without a device nothing would drain the queue, and it would grow for the whole run.
  if (!started_.load() || device_ == 0) return;
  std::lock_guard lock(mutex_);
  queue_.insert(queue_.end(), samples.begin(), samples.end());
}

void AudioOut::Fill(std::span<std::int16_t> out) {
  const std::uint64_t wanted = out.size() / 2;
  const std::uint64_t queued = queue_.size() / 2;
  // Cleared up front so that a silent block doesn't move HeardFrame on.
  block_ = 0;
  // With the defaults, 2,400 frames must be queued before the first 1,024-frame block plays.
  // Finishing lifts this, or a tail shorter than that would never be heard.
  if (!paused_ && started_.load() && !playing_ && (queued >= prime_frames_ || finishing_)) {
    playing_ = true;
  }
  if (paused_ || !playing_) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    if (in_gap_ && !paused_) gaps_.frames += wanted;
    return;
  }
  const std::uint64_t frames = std::min(wanted, queued);
  const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(frames * 2);
  std::copy(queue_.begin(), end, out.begin());
  queue_.erase(queue_.begin(), end);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * 2), out.end(), std::int16_t{0});
  taken_ += frames;
  block_ = frames;
  // With 1,024 frames wanted and 600 queued, 424 frames of silence are counted. in_gap_ stays set
  // until a full block plays, so the silent blocks that follow add to the same gap.
  if (frames < wanted && !finishing_) {
    // The card's sound came too late: a gap, until enough is queued again.
    if (!in_gap_) ++gaps_.count;
    in_gap_ = true;
    gaps_.frames += wanted - frames;
    playing_ = false;
  } else {
    in_gap_ = false;
  }
}

void AudioOut::Callback(void* self, std::uint8_t* stream, int bytes) {
  auto& out = *static_cast<AudioOut*>(self);
  const std::span<std::int16_t> samples(reinterpret_cast<std::int16_t*>(stream),
                                        static_cast<std::size_t>(bytes) / sizeof(std::int16_t));
  {
    std::lock_guard lock(out.mutex_);
    out.block_at_ = std::chrono::steady_clock::now();
    out.Fill(samples);
    ++out.blocks_;
  }
  out.took_.notify_all();
  // Scaled outside the lock, on the device's buffer alone: the queue keeps full-level samples, so
  // a volume change applies from the next block.
  ApplyVolume(samples, out.muted_.load() ? 0 : out.volume_.load());
}

std::optional<std::uint64_t> AudioOut::HeardFrame() const {
  if (device_ == 0 || !started_.load()) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::uint64_t into_block = 0;
  if (!paused_ && block_ > 0) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - block_at_)
            .count();
    if (ns > 0) into_block = static_cast<std::uint64_t>(ns) * driver::kCardSampleRate / 1'000'000'000u;
  }
  // With origin_ 1000, taken_ 3072 and a block of 1024, the block began at 3048; 10 ms later the
  // answer is 3528. The cap holds it at 4072 when the next callback is late.
  return origin_ + taken_ - block_ + std::min(into_block, block_);
}

std::uint64_t AudioOut::QueuedFrames() const {
  std::lock_guard lock(mutex_);
  return queue_.size() / 2;
}

void AudioOut::SkipTo(std::uint64_t frame) {
  std::lock_guard lock(mutex_);
  const std::uint64_t at = origin_ + taken_;
  if (frame <= at) return;
  const std::uint64_t frames = std::min<std::uint64_t>(frame - at, queue_.size() / 2);
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(frames * 2));
  taken_ += frames;
  // The old block lies before the skip; left in place, it would put HeardFrame short of the new
  // position.
  block_ = 0;
  playing_ = false;  // primed again before it plays on
  in_gap_ = false;
}

void AudioOut::Finishing() {
  std::lock_guard lock(mutex_);
  finishing_ = true;
}

void AudioOut::WaitForTheDevice(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Comparing with the count at entry keeps a spurious wakeup from ending the wait.
  const auto blocks = blocks_;
  took_.wait_for(lock, limit, [&] { return blocks_ != blocks; });
}

SoundGaps AudioOut::gaps() const {
  std::lock_guard lock(mutex_);
  return gaps_;
}

std::uint64_t AudioOut::frames_played() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

void AudioOut::SetVolume(int percent) {
  volume_ = std::clamp(percent, 0, kFullVolume);
}

int AudioOut::StepVolume(int steps) {
  // Steps land on multiples of the step, whatever the volume was.
  const int now = volume_.load();
  // From 45, one step up gives 50 and one down gives 40: rounding goes against the direction of
  // travel before the steps are added.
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
  std::lock_guard lock(mutex_);
  paused_ = paused;
  // The pause ends a gap in progress, so silence after resuming isn't added to it.
  in_gap_ = false;
}

bool AudioOut::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

}  // namespace demopack::host

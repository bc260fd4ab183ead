// The tune player at the heart of the sound driver: one MOD tune, rendered on request as 16-bit
// interleaved stereo at 48,000 Hz, with a level and a pan position for each of the first four
// channels.
//
// It knows nothing of the simulated machine. The driver owns one TunePlayer, feeds it the tune's
// bytes when it is asked to load a tune, copies the level and pan bytes of its channel records into
// it, and pulls audio from it for the virtual card.
//
// Lifecycle:
//   Load(bytes)   parses the tune; playback is stopped and positioned at the start.
//   Start()       plays; the tune loops for ever (a song's end jumps back to its restart point).
//   Stop()        pauses; Render then gives silence. Start() afterwards resumes where Stop()
//                 left off. Rewind() goes back to the start of the tune.
//   Unload()      forgets the tune; Render gives silence.
//
// Channel and render settings are kept by the player itself, so settings made before Load (or
// before an Unload and a later Load) are applied to every tune loaded afterwards.
//
// Thread safety: none. Every call, including Render, must be serialised by the caller; in
// demopack the machine makes all calls under its interrupt lock.
//
// No call throws, and none can be brought to crash by the bytes given to Load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace demopack::driver {

// The outcome of TunePlayer::Load: success, or a message saying why the tune was refused.
class LoadResult {
 public:
  static LoadResult Success() { return LoadResult{true, false, {}}; }
  static LoadResult Failure(std::string message) { return LoadResult{false, false, std::move(message)}; }
  // A file whose header is of a format the player knows, cut short or broken after it.
  static LoadResult Damaged(std::string message) { return LoadResult{false, true, std::move(message)}; }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  bool damaged() const { return damaged_; }
  // Empty on success.
  const std::string& message() const { return message_; }

 private:
  LoadResult(bool ok, bool damaged, std::string message)
      : ok_(ok), damaged_(damaged), message_(std::move(message)) {}
  bool ok_;
  bool damaged_;
  std::string message_;
};

// Level of a channel in percent of its composed volume: 0 silent, 100 as composed.
// Values above 100 are taken as 100.
struct ChannelLevel {
  static constexpr unsigned kSilent = 0;
  static constexpr unsigned kFull = 100;
  unsigned percent = kFull;
};

// Pan position of a channel on a scale of 16 steps: 0 fully left, 15 fully right, linear in
// between (7 and 8 lie just left and right of the centre). Values above 15 are taken as 15.
struct ChannelPan {
  static constexpr unsigned kLeft = 0;
  static constexpr unsigned kRight = 15;
  unsigned position = kLeft;
};

// Resampling filter used when mixing.
enum class Interpolation : int {
  kDefault = 0,  // the library's choice
  kNone = 1,
  kLinear = 2,
  kCubic = 4,
  kWindowedSinc = 8,
};

// Maps a raw option value to a filter; any value other than 0, 1, 2, 4 or 8 gives kDefault.
Interpolation InterpolationFromOption(int option);

// The file name extensions of the module formats the player reads, in lower case
// ("mod", "s3m", "xm", "it", ...), as the library reports them.
std::vector<std::string> SupportedTuneExtensions();

class TunePlayer {
 public:
  static constexpr std::int32_t kSampleRate = 48'000;
  // Channels that take level and pan settings: the first four of the tune.
  static constexpr std::size_t kControlledChannels = 4;
  static constexpr int kDefaultStereoSeparation = 100;
  static constexpr int kMaxStereoSeparation = 200;

  TunePlayer();
  ~TunePlayer();
  TunePlayer(const TunePlayer&) = delete;
  TunePlayer& operator=(const TunePlayer&) = delete;
  TunePlayer(TunePlayer&&) noexcept;
  TunePlayer& operator=(TunePlayer&&) noexcept;

  // Replaces the current tune (if any) with the one in `file`. Refuses empty input, data that is
  // no module, and a MOD file that is shorter than its own header says (cut-off patterns or
  // samples). On failure the player is left unloaded. The bytes are copied; `file` need not live
  // on. Playback is stopped after a load.
  LoadResult Load(std::span<const std::uint8_t> file);
  void Unload();
  bool IsLoaded() const;

  void Start();
  void Stop();
  void Rewind();
  bool IsPlaying() const;

  // Fills the whole span with interleaved stereo frames (left, right) at kSampleRate. Returns the
  // number of frames that came from the tune; the rest of the span, and all of it when nothing is
  // loaded or playback is stopped, is silence. An odd final sample is set to 0.
  std::size_t Render(std::span<std::int16_t> interleaved_stereo);

  // Channel settings; `channel` counts from 0. Channels from kControlledChannels on, and channels
  // the tune does not have, are ignored.
  //
  // A level is a channel volume on top of the tune's own note volumes. In a MOD tune nothing
  // undoes it, loops included; in formats with channel-volume commands (S3M/IT Mxx) those commands
  // replace it. A pan position takes effect at once and holds until the tune's own panning
  // commands (8xx, E8x) move the channel; from then on the tune's position stands until the next
  // SetChannelPan for that channel. Without a SetChannelPan a channel keeps the tune's panning.
  void SetChannelLevel(std::size_t channel, ChannelLevel level);
  void SetChannelPan(std::size_t channel, ChannelPan pan);

  // Stereo separation in percent, clamped to 0..200 (0 mono, 100 the default, 200 exaggerated).
  void SetStereoSeparation(int percent);
  // Takes a raw option value as InterpolationFromOption does.
  void SetInterpolation(int option);
  // Gain in millibels (100 mB = 1 dB) applied before the 16-bit output is formed, so
  // a negative gain gives headroom against clipping; 0 by default.
  void SetMasterGain(int millibel);

  // Channel count of the loaded tune, 0 when none is loaded.
  std::size_t ChannelCount() const;

 private:
  struct Tune;

  void ApplySettings();
  void ApplyLevel(std::size_t channel);
  void ApplyPan(std::size_t channel);

  std::unique_ptr<Tune> tune_;
  bool playing_ = false;
  std::array<ChannelLevel, kControlledChannels> levels_{};
  std::array<std::optional<ChannelPan>, kControlledChannels> pans_{};
  int stereo_separation_ = kDefaultStereoSeparation;
  int master_gain_millibel_ = 0;
  Interpolation interpolation_ = Interpolation::kDefault;
};

}  // namespace demopack::driver

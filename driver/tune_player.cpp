/*
 * Turns module file bytes into 16-bit stereo frames through libopenmpt. Load probes the bytes,
 * measures tagged MOD files against their own header, builds a Tune and then pushes the stored
 * settings into it. Render pulls frames only while a tune is loaded and playing, and pads the rest
 * with zeros. The setters store a value first and forward it only if a tune exists, so the stored
 * copy feeds later loads. Exceptions from rendering or seeking drop the tune, while those from a
 * setting are swallowed and playback goes on.
 */
#include "driver/tune_player.h"

#include <algorithm>
#include <exception>
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <utility>

namespace demopack::driver {
namespace {

// --- MOD layout -----------------------------------------------------------------------------
// The mixing library plays a MOD file whose patterns or samples are cut off as if the missing
// bytes were silence. A tune that arrives shorter than its own header says is refused instead.
//
//   0     20 bytes   title
//   20    31 x 30    sample headers; length in words at +22 (big-endian)
//   950   1 byte     song length (orders played)
//   952   128 bytes  order table
//   1080  4 bytes    format tag, which also gives the channel count
//   1084  patterns   64 rows x channels x 4 bytes, as many as the highest order played + 1
//   then  sample data, 2 x length bytes per sample
constexpr std::size_t kModSampleHeadersAt = 20;
constexpr std::size_t kModSampleHeaderSize = 30;
constexpr std::size_t kModSampleLengthAt = 22;
constexpr std::size_t kModSampleSlots = 31;
constexpr std::size_t kModSongLengthAt = 950;
constexpr std::size_t kModOrdersAt = 952;
constexpr std::size_t kModOrderSlots = 128;
constexpr std::size_t kModTagAt = 1080;
constexpr std::size_t kModPatternsAt = 1084;
constexpr std::size_t kModRowsPerPattern = 64;
constexpr std::size_t kModBytesPerCell = 4;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Channel count named by a 31-sample MOD format tag, 0 when the tag is not one of them.
std::size_t ChannelsOfModTag(std::string_view tag) {
  // The tag must hold exactly four characters, since the tests below index up to tag[3].
  for (std::string_view four : {"M.K.", "M!K!", "M&K!", "N.T.", "FLT4"}) {
    if (tag == four) return 4;
  }
  for (std::string_view eight : {"FLT8", "CD81", "OKTA", "OCTA"}) {
    if (tag == eight) return 8;
  }
  // "6CHN" gives 6. A zero digit gives 0, which callers read as no MOD tag.
  if (IsDigit(tag[0]) && tag.substr(1) == "CHN") return static_cast<std::size_t>(tag[0] - '0');
  if (tag.substr(0, 3) == "TDZ" && IsDigit(tag[3])) return static_cast<std::size_t>(tag[3] - '0');
  if (IsDigit(tag[0]) && IsDigit(tag[1]) && (tag.substr(2) == "CH" || tag.substr(2) == "CN")) {
    return static_cast<std::size_t>((tag[0] - '0') * 10 + (tag[1] - '0'));
  }
  return 0;
}

// Bytes 01h 02h give 258. The caller must make sure that at + 1 lies inside the file.
std::size_t ReadWordBigEndian(std::span<const std::uint8_t> file, std::size_t at) {
  return (static_cast<std::size_t>(file[at]) << 8) | file[at + 1];
}

// An empty string when `file` is not a tagged MOD file or holds everything its header promises;
// otherwise why it is refused.
std::string CheckModComplete(std::span<const std::uint8_t> file) {
  // Such a file cannot hold a tag, so it is left for the library to judge. The check also keeps
  // the fixed header reads below in bounds.
  if (file.size() < kModPatternsAt) return {};
  const std::string_view tag(reinterpret_cast<const char*>(file.data() + kModTagAt), 4);
  const std::size_t channels = ChannelsOfModTag(tag);
  if (channels == 0) return {};

  // A length byte of 0 counts as one order and 200 as 128, so the loop stays inside the order
  // table.
  const std::size_t song_length =
      std::clamp<std::size_t>(file[kModSongLengthAt], 1, kModOrderSlots);
  std::size_t patterns = 0;
  for (std::size_t i = 0; i < song_length; ++i) {
    const std::size_t order = file[kModOrdersAt + i];
    // The highest number counts, not how many different patterns are played: orders 0, 5, 2 need
    // six patterns. Entries of 128 and above add nothing.
    if (order < kModOrderSlots) patterns = std::max(patterns, order + 1);
  }
  // Six patterns of four channels take 6 * 64 * 4 * 4 = 6,144 bytes, so the sample data would
  // start at 7,228. Even the largest header values sum to under 8 million, far from overflowing.
  std::size_t needed = kModPatternsAt + patterns * kModRowsPerPattern * channels * kModBytesPerCell;
  for (std::size_t s = 0; s < kModSampleSlots; ++s) {
    const std::size_t header = kModSampleHeadersAt + s * kModSampleHeaderSize;
    needed += 2 * ReadWordBigEndian(file, header + kModSampleLengthAt);
  }
  // Extra bytes after the last sample are accepted; only a shortage is refused.
  if (file.size() >= needed) return {};
  return "tune file is cut off: " + std::to_string(file.size()) + " of " + std::to_string(needed) +
         " bytes";
}

// Swallows everything the library would log.
class DiscardBuffer : public std::streambuf {
 protected:
  // Returning anything but eof reports success, so the stream never enters a failed state.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char_type*, std::streamsize count) override { return count; }
};

// A double, so that the division in ApplyPan keeps its fraction; in integers 7 / 15 would be 0.
constexpr double kPanSteps = ChannelPan::kRight;

}  // namespace

// SetInterpolation hands the enumerator's number to the library as the filter length, so a stray
// option such as 3 must become kDefault here and not be cast straight through.
Interpolation InterpolationFromOption(int option) {
  switch (option) {
    case static_cast<int>(Interpolation::kNone):
      return Interpolation::kNone;
    case static_cast<int>(Interpolation::kLinear):
      return Interpolation::kLinear;
    case static_cast<int>(Interpolation::kCubic):
      return Interpolation::kCubic;
    case static_cast<int>(Interpolation::kWindowedSinc):
      return Interpolation::kWindowedSinc;
    default:
      return Interpolation::kDefault;
  }
}

// A loaded tune. The log stream must outlive the module, which keeps a reference to it.
struct TunePlayer::Tune {
  explicit Tune(std::span<const std::uint8_t> file)
      : log(&discard), module(file.data(), file.size(), log) {
    // get_interface gives null for an interface the library lacks. The pointers belong to the
    // module and are valid only while it lives.
    interactive =
        static_cast<openmpt::ext::interactive*>(module.get_interface(openmpt::ext::interactive_id));
    interactive2 = static_cast<openmpt::ext::interactive2*>(
        module.get_interface(openmpt::ext::interactive2_id));
    channels = static_cast<std::size_t>(std::max(module.get_num_channels(), 0));
  }

  // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
  // the buffer and stream exist before the module and go after it.
  DiscardBuffer discard;
  std::ostream log;
  openmpt::module_ext module;
  openmpt::ext::interactive* interactive = nullptr;    // may be null
  openmpt::ext::interactive2* interactive2 = nullptr;  // may be null
  std::size_t channels = 0;
};

// Defaulted here and not in the header because unique_ptr needs the complete Tune type to delete
// it.
TunePlayer::TunePlayer() = default;
TunePlayer::~TunePlayer() = default;
TunePlayer::TunePlayer(TunePlayer&&) noexcept = default;
TunePlayer& TunePlayer::operator=(TunePlayer&&) noexcept = default;

std::vector<std::string> SupportedTuneExtensions() {
  return openmpt::get_supported_extensions();
}

LoadResult TunePlayer::Load(std::span<const std::uint8_t> file) {
  // Unloading first means that every refusal below leaves the player empty and stopped.
  Unload();
  if (file.empty()) return LoadResult::Failure("tune file is empty");
  bool known = false;  // the header is of a format the library knows
  try {
    // Only the start of the file is probed, but the full size is passed along with it.
    const std::size_t probe_size =
        std::min(file.size(), openmpt::probe_file_header_get_recommended_size());
    const int probe = openmpt::probe_file_header(openmpt::probe_file_header_flags_default2,
                                                 file.data(), probe_size, file.size());
    if (probe == openmpt::probe_file_header_result_failure) {
      return LoadResult::Failure("not a module file");
    }
    if (std::string cut = CheckModComplete(file); !cut.empty()) return LoadResult::Damaged(cut);
    // An undecided probe also gets this far but leaves `known` false, so a later parse error is
    // then a Failure and not Damaged.
    known = probe == openmpt::probe_file_header_result_success;

    // Held locally until it is configured, so an exception up to the move never leaves a
    // half-prepared tune in the player.
    auto tune = std::make_unique<Tune>(file);
    tune->module.set_repeat_count(-1);
    // No dither: silence stays exactly 0 and renders are reproducible.
    tune->module.ctl_set_integer("dither", 0);
    tune_ = std::move(tune);
    // Must follow the move, because the setters and Apply methods do nothing while tune_ is null.
    ApplySettings();
  } catch (const std::exception& error) {
    tune_.reset();
    const std::string message = std::string("not a playable module: ") + error.what();
    return known ? LoadResult::Damaged(message) : LoadResult::Failure(message);
  } catch (...) {
    tune_.reset();
    return known ? LoadResult::Damaged("not a playable module") : LoadResult::Failure("not a playable module");
  }
  return LoadResult::Success();
}

void TunePlayer::Unload() {
  tune_.reset();
  playing_ = false;
}

bool TunePlayer::IsLoaded() const {
  return tune_ != nullptr;
}

void TunePlayer::Start() {
  // Without a tune this stays false, so a Start before Load does not make the new tune play.
  playing_ = tune_ != nullptr;
}

void TunePlayer::Stop() {
  playing_ = false;
}

// Leaves playing_ as it is, so a playing tune carries on from the start. If the seek throws, the
// tune is dropped.
void TunePlayer::Rewind() {
  if (!tune_) return;
  try {
    tune_->module.set_position_seconds(0.0);
  } catch (...) {
    Unload();
  }
}

bool TunePlayer::IsPlaying() const {
  return playing_;
}

std::size_t TunePlayer::Render(std::span<std::int16_t> interleaved_stereo) {
  const std::size_t frames = interleaved_stereo.size() / 2;
  std::size_t done = 0;
  if (tune_ && playing_) {
    try {
      // The library may return fewer frames than asked for, so it is called until the span is
      // full. `done` counts frames, hence the factor of 2 in the sample offset.
      while (done < frames) {
        const std::size_t got = tune_->module.read_interleaved_stereo(
            kSampleRate, frames - done, interleaved_stereo.data() + 2 * done);
        if (got == 0) break;  // a song with nothing to play
        done += std::min(got, frames - done);
      }
    } catch (...) {
      // Frames finished before the exception stay in the span and are counted in the result.
      Unload();
    }
  }
  // Also clears an odd last sample: a span of 9 holds 4 frames, and the fill then covers index 8.
  std::fill(interleaved_stereo.begin() + static_cast<std::ptrdiff_t>(2 * done),
            interleaved_stereo.end(), std::int16_t{0});
  return done;
}

void TunePlayer::SetChannelLevel(std::size_t channel, ChannelLevel level) {
  if (channel >= kControlledChannels) return;
  levels_[channel].percent = std::min(level.percent, ChannelLevel::kFull);
  ApplyLevel(channel);
}

void TunePlayer::SetChannelPan(std::size_t channel, ChannelPan pan) {
  if (channel >= kControlledChannels) return;
  // Storing a value also marks the pan as set; until then ApplyPan leaves the tune's own panning
  // alone.
  pans_[channel] = ChannelPan{std::min(pan.position, ChannelPan::kRight)};
  ApplyPan(channel);
}

void TunePlayer::SetStereoSeparation(int percent) {
  stereo_separation_ = std::clamp(percent, 0, kMaxStereoSeparation);
  if (!tune_) return;
  try {
    tune_->module.set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT,
                                   stereo_separation_);
  } catch (...) {
  }
}

void TunePlayer::SetInterpolation(int option) {
  interpolation_ = InterpolationFromOption(option);
  if (!tune_) return;
  try {
    tune_->module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH,
                                   static_cast<std::int32_t>(interpolation_));
  } catch (...) {
  }
}

void TunePlayer::SetMasterGain(int millibel) {
  master_gain_millibel_ = millibel;
  if (!tune_) return;
  try {
    tune_->module.set_render_param(openmpt::module::RENDER_MASTERGAIN_MILLIBEL,
                                   master_gain_millibel_);
  } catch (...) {
  }
}

std::size_t TunePlayer::ChannelCount() const {
  return tune_ ? tune_->channels : 0;
}

// Feeds the stored values back through their setters. They are already clamped, so this changes
// only the module.
void TunePlayer::ApplySettings() {
  SetStereoSeparation(stereo_separation_);
  SetInterpolation(static_cast<int>(interpolation_));
  SetMasterGain(master_gain_millibel_);
  for (std::size_t channel = 0; channel < kControlledChannels; ++channel) {
    ApplyLevel(channel);
    ApplyPan(channel);
  }
}

void TunePlayer::ApplyLevel(std::size_t channel) {
  // Callers keep `channel` below kControlledChannels, which the array index relies on. The tune
  // may have fewer channels, or the library no such interface.
  if (!tune_ || !tune_->interactive || channel >= tune_->channels) return;
  try {
    tune_->interactive->set_channel_volume(
        static_cast<std::int32_t>(channel),
        static_cast<double>(levels_[channel].percent) / ChannelLevel::kFull);
  } catch (...) {
  }
}

void TunePlayer::ApplyPan(std::size_t channel) {
  if (!tune_ || !tune_->interactive2 || channel >= tune_->channels || !pans_[channel]) return;
  // Maps 0..15 to -1..1: 0 gives -1, 7 about -0.067, 8 about 0.067 and 15 gives 1.
  const double pan = pans_[channel]->position / kPanSteps * 2.0 - 1.0;
  try {
    tune_->interactive2->set_channel_panning(static_cast<std::int32_t>(channel), pan);
  } catch (...) {
  }
}

}  // namespace demopack::driver

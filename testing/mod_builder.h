// A small writer of 31-sample MOD files ("M.K." with 4 channels, "xCHN" otherwise), so that tests
// and benchmarks can build the tunes they play instead of shipping binary files.
//
// Layout written (all words big-endian):
//   0     20 bytes   title
//   20    31 x 30    sample headers: name (22), length in words, finetune, volume (0..64),
//                    loop start in words, loop length in words (1 = no loop)
//   950   1 byte     song length (number of orders used)
//   951   1 byte     restart position
//   952   128 bytes  order table
//   1080  4 bytes    "M.K." or "xCHN"
//   1084  patterns:  64 rows x channels x 4 bytes each
//   then  sample data, 8-bit signed, in sample order
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace demopack::test {

inline constexpr std::size_t kModRows = 64;
inline constexpr std::size_t kModSampleSlots = 31;
inline constexpr std::size_t kModHeaderSize = 1084;

// Amiga periods of a few notes in the middle octave.
inline constexpr std::uint16_t kPeriodC = 428;
inline constexpr std::uint16_t kPeriodE = 339;
inline constexpr std::uint16_t kPeriodG = 285;

// Effect numbers used by the tests.
inline constexpr std::uint8_t kEffectSetVolume = 0xC;
inline constexpr std::uint8_t kEffectPatternBreak = 0xD;
inline constexpr std::uint8_t kEffectSetSpeed = 0xF;
inline constexpr std::uint8_t kEffectSetPan = 0x8;

struct ModCell {
  std::uint8_t sample = 0;   // 1..31, 0 = keep
  std::uint16_t period = 0;  // 0 = no note
  std::uint8_t effect = 0;
  std::uint8_t param = 0;
};

struct ModSample {
  std::vector<std::int8_t> data;  // even length, at most 131,070 bytes
  std::uint8_t volume = 64;
  bool looping = true;  // loop over the whole sample
};

// A square wave of the given length with a period of `period` bytes.
inline std::vector<std::int8_t> SquareWave(std::size_t length, std::size_t period,
                                           std::int8_t amplitude) {
  std::vector<std::int8_t> wave(length);
  for (std::size_t i = 0; i < length; ++i) {
    wave[i] = (i % period) < period / 2 ? amplitude : static_cast<std::int8_t>(-amplitude);
  }
  return wave;
}

class ModBuilder {
 public:
  explicit ModBuilder(std::size_t channels = 4) : channels_(channels) {}

  // Adds a sample and returns its number (1-based, as notes refer to it).
  std::uint8_t AddSample(ModSample sample) {
    samples_.push_back(std::move(sample));
    return static_cast<std::uint8_t>(samples_.size());
  }

  ModBuilder& SetCell(std::size_t pattern, std::size_t row, std::size_t channel, ModCell cell) {
    if (patterns_.size() <= pattern) patterns_.resize(pattern + 1, Pattern(kModRows * channels_));
    patterns_[pattern].at(row * channels_ + channel) = cell;
    return *this;
  }

  ModBuilder& SetOrders(std::vector<std::uint8_t> orders) {
    orders_ = std::move(orders);
    return *this;
  }

  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> out(kModHeaderSize, 0);
    const std::string title = "demopack test tune";
    std::copy(title.begin(), title.end(), out.begin());

    for (std::size_t s = 0; s < kModSampleSlots; ++s) {
      std::uint8_t* header = out.data() + 20 + s * 30;
      if (s >= samples_.size()) {
        PutWord(header + 28, 1);
        continue;
      }
      const ModSample& sample = samples_[s];
      const auto words = static_cast<std::uint16_t>(sample.data.size() / 2);
      header[0] = static_cast<std::uint8_t>('a' + s);
      PutWord(header + 22, words);
      header[24] = 0;  // finetune
      header[25] = sample.volume;
      PutWord(header + 26, 0);
      PutWord(header + 28, sample.looping ? words : 1);
    }

    std::size_t pattern_count = patterns_.empty() ? 1 : patterns_.size();
    for (std::uint8_t order : orders_)
      pattern_count = std::max<std::size_t>(pattern_count, order + 1u);
    out[950] = static_cast<std::uint8_t>(orders_.empty() ? 1 : orders_.size());
    out[951] = 0;
    std::copy(orders_.begin(), orders_.end(), out.begin() + 952);
    const std::string tag =
        channels_ == 4 ? std::string("M.K.") : std::to_string(channels_) + "CHN";
    std::copy(tag.begin(), tag.end(), out.begin() + 1080);

    for (std::size_t p = 0; p < pattern_count; ++p) {
      for (std::size_t i = 0; i < kModRows * channels_; ++i) {
        ModCell cell = p < patterns_.size() ? patterns_[p][i] : ModCell{};
        out.push_back(
            static_cast<std::uint8_t>((cell.sample & 0xF0) | ((cell.period >> 8) & 0x0F)));
        out.push_back(static_cast<std::uint8_t>(cell.period & 0xFF));
        out.push_back(
            static_cast<std::uint8_t>(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F)));
        out.push_back(cell.param);
      }
    }
    for (const ModSample& sample : samples_) {
      for (std::int8_t value : sample.data) out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
  }

 private:
  using Pattern = std::vector<ModCell>;

  static void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
  }

  std::size_t channels_;
  std::vector<ModSample> samples_;
  std::vector<Pattern> patterns_;
  std::vector<std::uint8_t> orders_{0};
};

}  // namespace demopack::test

// Small MOD tunes for the tests and benchmarks, so that they build the tunes they play
// instead of shipping binary files. The bytes come from the tune generator's writer
// (tools/tunegen/mod_writer.h), the one writer of the format: 31 sample slots, the
// samples named a, b, c..., restart byte 0, "M.K." with 4 channels and "xCHN" otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/tunegen/mod_writer.h"

namespace demopack::test {

using tune::kModRows;

// Amiga periods of a few notes in the middle octave (C-2, E-2, G-2).
inline constexpr std::uint16_t kPeriodC = tune::NotePeriod(12);
inline constexpr std::uint16_t kPeriodE = tune::NotePeriod(16);
inline constexpr std::uint16_t kPeriodG = tune::NotePeriod(19);

// Effect numbers used by the tests.
inline constexpr std::uint8_t kEffectSetVolume = static_cast<std::uint8_t>(tune::Effect::kSetVolume);
inline constexpr std::uint8_t kEffectPatternBreak =
    static_cast<std::uint8_t>(tune::Effect::kPatternBreak);
inline constexpr std::uint8_t kEffectSetSpeed = static_cast<std::uint8_t>(tune::Effect::kSetSpeed);
inline constexpr std::uint8_t kEffectSetPan = static_cast<std::uint8_t>(tune::Effect::kSetPan);

// sample 1..31 (0 = keep), period (0 = no note), effect, parameter.
using ModCell = tune::Cell;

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
  explicit ModBuilder(std::size_t channels = tune::kModChannels) : channels_(channels) {}

  // Adds a sample and returns its number (1-based, as notes refer to it).
  std::uint8_t AddSample(ModSample sample) {
    tune::ModSample added;
    added.name = std::string(1, static_cast<char>('a' + song_.samples.size()));
    added.volume = sample.volume;
    if (sample.looping) added.loopLength = sample.data.size();
    added.data = std::move(sample.data);
    song_.samples.push_back(std::move(added));
    return static_cast<std::uint8_t>(song_.samples.size());
  }

  ModBuilder& SetCell(std::size_t pattern, std::size_t row, std::size_t channel, ModCell cell) {
    PatternAt(pattern).At(row, channel) = cell;
    return *this;
  }

  ModBuilder& SetOrders(std::vector<std::uint8_t> orders) {
    orders_ = std::move(orders);
    return *this;
  }

  // Every pattern an order names is written, empty when no cell of it was set.
  std::vector<std::uint8_t> Build() const {
    tune::ModSong song = song_;
    song.orders = orders_;
    std::size_t highest = 0;
    for (const std::uint8_t order : orders_) highest = std::max<std::size_t>(highest, order);
    song.patterns.resize(std::max(song.patterns.size(), highest + 1), tune::Pattern(channels_));
    return tune::WriteMod(song);
  }

 private:
  tune::Pattern& PatternAt(std::size_t number) {
    if (song_.patterns.size() <= number) song_.patterns.resize(number + 1, tune::Pattern(channels_));
    return song_.patterns[number];
  }

  static tune::ModSong EmptySong() {
    tune::ModSong song;
    song.title = "demopack test tune";
    song.restart = 0;
    return song;
  }

  std::size_t channels_;
  tune::ModSong song_ = EmptySong();
  std::vector<std::uint8_t> orders_{0};
};

}  // namespace demopack::test

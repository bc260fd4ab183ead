// What the card plays for a channel's `level` byte: the byte is a percentage of the
// tune's own loudness, 100 as composed.

#include <gtest/gtest.h>

#include <cstdlib>

#include "sound_fixture.h"

namespace demopack::sound_test {
namespace {

// Mean absolute sample value: proportional to the channel's volume.
double MeanLevel(std::span<const std::int16_t> stereo) {
  double sum = 0;
  for (auto s : stereo) sum += std::abs(static_cast<double>(s));
  return stereo.empty() ? 0.0 : sum / static_cast<double>(stereo.size());
}

class LevelScale : public SoundScenario {
 protected:
  // The card's mean level over half a second with channel 0 at `level`.
  double PlayedAt(std::uint8_t level) {
    WriteFile("SOUND/BRIO.INF",
              std::vector<std::uint8_t>{0, 7, 7, 7, 7, 100, level, 100, 100, 100, 0});
    EXPECT_EQ(StartBrio("C:\\TUNES\\ONE.MOD"), 0) << console;
    Play(0.1);  // past the note's start
    return MeanLevel(Play(0.5));
  }
};

TEST_F(LevelScale, LevelIsAPercentageOfTheTunesLoudness) {
  WriteFile("TUNES/ONE.MOD", OneChannelTune(0));
  const double full = PlayedAt(100);
  ASSERT_GT(full, 100.0) << "the note is clearly audible at level 100";
  const struct {
    std::uint8_t level;
    double share;
  } cases[] = {{64, 0.64}, {50, 0.50}, {25, 0.25}, {0, 0.0}, {101, 1.0}, {255, 1.0}};
  for (const auto& c : cases) {
    EXPECT_NEAR(PlayedAt(c.level) / full, c.share, 0.03) << "level " << int{c.level};
  }
}

}  // namespace
}  // namespace demopack::sound_test

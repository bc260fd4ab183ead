/*
 * Builds small tunes in memory, renders them through TunePlayer and judges the interleaved stereo
 * it returns. Helpers assemble the tunes, RenderFrames turns a stretch of playing into samples,
 * and Measure reduces those to a mean level per side, compared with kAudible and kNearlySilent.
 * Where two renders must agree to the last sample, the buffers are compared directly, with a
 * second player as reference. Sound needs a successful Load followed by Start; in other states
 * Render is expected to return 0 and zero the span. Level and pan settings are made before, after
 * or between loads, because they belong to the player and must outlive a tune.
 */
#include "driver/tune_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "testing/mod_builder.h"

namespace demopack::driver {
namespace {

using test::kEffectPatternBreak;
using test::kEffectSetPan;
using test::kEffectSetSpeed;
using test::kEffectSetVolume;
using test::kPeriodC;
using test::kPeriodG;
using test::ModBuilder;
using test::ModCell;
using test::SquareWave;

// Counted in frames, not samples: a buffer for this many frames needs twice as many int16 values,
// one per side.
constexpr std::size_t kRate = TunePlayer::kSampleRate;
constexpr std::size_t kTenthSecond = kRate / 10;

// A looping square-wave sample loud enough to tell sound from silence at a glance.
test::ModSample Tone() {
  // The 64 after the data is the sample's volume, the loudest a MOD sample can have, and true
  // makes it loop, so a single note sounds until something stops it.
  return {SquareWave(64, 32, 100), 64, true};
}

// One held note on `channel`, nothing on the others.
std::vector<std::uint8_t> OneNoteTune(std::size_t channel, std::size_t channels = 4) {
  // The note goes in row 0 of the first pattern, so sound is due from the first frames of a render
  // and short measurements are enough.
  ModBuilder tune(channels);
  const std::uint8_t tone = tune.AddSample(Tone());
  tune.SetCell(0, 0, channel, {tone, kPeriodC, 0, 0});
  return tune.Build();
}

// Notes on all four channels, two samples.
std::vector<std::uint8_t> FourNoteTune() {
  ModBuilder tune;
  const std::uint8_t low = tune.AddSample(Tone());
  const std::uint8_t high = tune.AddSample({SquareWave(32, 8, 60), 48, true});
  for (std::size_t channel = 0; channel < 4; ++channel) {
    // The parity of the channel picks the sample and its half picks the pitch, so the four
    // channels carry four different pairs: 0 low C, 1 high C, 2 low G, 3 high G.
    tune.SetCell(0, 0, channel,
                 {channel % 2 ? high : low, channel < 2 ? kPeriodC : kPeriodG, 0, 0});
  }
  return tune.Build();
}

// At speed 1 a row lasts 20 ms. Rows 0-3 form the whole song (80 ms): the note sounds in rows
// 0 and 1, is silenced in row 2, and the pattern break in row 3 ends the song.
constexpr std::size_t kShortSongFrames = kRate * 80 / 1000;
// The 20 ms row comes from the MOD default tempo of 125, where a tick lasts 2.5 / 125 s, and speed
// 1 gives a row one tick. kShortSongFrames depends on this timing, so a change to the speed or to
// the row of the pattern break must change it too.
std::vector<std::uint8_t> ShortSong() {
  ModBuilder tune;
  const std::uint8_t tone = tune.AddSample(Tone());
  tune.SetCell(0, 0, 0, {tone, kPeriodC, kEffectSetSpeed, 1});
  // Zero for both sample and period triggers no new note: the cell only sets the volume of the
  // held one to 0, which silences it without ending it.
  tune.SetCell(0, 2, 0, {0, 0, kEffectSetVolume, 0});
  tune.SetCell(0, 3, 0, {0, 0, kEffectPatternBreak, 0});
  return tune.Build();
}

// Mean levels, not sums, so measurements over windows of different lengths can be compared with
// the same limits.
struct Loudness {
  double left = 0;
  double right = 0;
  double total() const { return left + right; }
};

// Mean absolute sample value of each side over frames [first, first + count).
Loudness Measure(const std::vector<std::int16_t>& audio, std::size_t first, std::size_t count) {
  Loudness loudness;
  // Frame n lies at samples 2n (left) and 2n + 1 (right). at() throws when a window runs past the
  // rendered audio, so a wrong window fails the test instead of reading stray memory. count must
  // be above zero, as it is the divisor below.
  for (std::size_t frame = first; frame < first + count; ++frame) {
    loudness.left += std::abs(audio.at(2 * frame));
    loudness.right += std::abs(audio.at(2 * frame + 1));
  }
  loudness.left /= static_cast<double>(count);
  loudness.right /= static_cast<double>(count);
  return loudness;
}

Loudness Measure(const std::vector<std::int16_t>& audio) {
  // The size is halved to get frames, so an odd last sample is left out of the mean.
  return Measure(audio, 0, audio.size() / 2);
}

// Renders exactly this many frames and drops the count Render returns. Tests also call it just to
// let time pass, ignoring the audio; on a stopped player that passes no tune time.
std::vector<std::int16_t> RenderFrames(TunePlayer& player, std::size_t frames) {
  std::vector<std::int16_t> audio(2 * frames);
  player.Render(audio);
  return audio;
}

// Clearly audible: the tone alone reaches a mean of several hundred.
constexpr double kAudible = 100.0;
// What counts as silence on one side next to a loud other side.
constexpr double kNearlySilent = 1.0;

// GoogleTest builds a fresh fixture for each test, so player_ starts without a tune or settings
// every time. Tests that need a second, independent player declare their own.
class TunePlayerTest : public ::testing::Test {
 protected:
  void LoadAndStart(const std::vector<std::uint8_t>& file) {
    const LoadResult result = player_.Load(file);
    // A failed ASSERT leaves only this helper, not the test that called it. The player is then not
    // started, and the caller's own expectations run on against silence.
    ASSERT_TRUE(result.ok()) << result.message();
    player_.Start();
  }

  TunePlayer player_;
};

// --- Loading ------------------------------------------------------------------------------------

TEST_F(TunePlayerTest, LoadsATinyModuleStoppedAndAtTheStart) {
  // Calls Load directly instead of LoadAndStart, because the point is that loading alone must not
  // begin playback.
  const LoadResult result = player_.Load(FourNoteTune());
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_TRUE(result.message().empty());
  EXPECT_TRUE(player_.IsLoaded());
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_EQ(player_.ChannelCount(), 4u);
}

TEST_F(TunePlayerTest, RendersSoundOnBothSidesOnceStarted) {
  LoadAndStart(FourNoteTune());
  std::vector<std::int16_t> audio(2 * kTenthSecond * 5);
  // Render returns frames, not samples: a span of 2 * 5 * kTenthSecond values yields 5 *
  // kTenthSecond.
  EXPECT_EQ(player_.Render(audio), kTenthSecond * 5);
  const Loudness loudness = Measure(audio);
  EXPECT_GT(loudness.left, kAudible);
  EXPECT_GT(loudness.right, kAudible);
}

TEST_F(TunePlayerTest, RefusesEmptyInput) {
  const LoadResult result = player_.Load({});
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.message().empty());
  EXPECT_FALSE(player_.IsLoaded());
}

// Cut points inside the title, the sample headers, the order table, the tag, the pattern and the
// sample data.
class TruncatedTuneTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TruncatedTuneTest, IsRefusedWithAMessage) {
  const std::vector<std::uint8_t> whole = FourNoteTune();
  // Keeps each cut a real truncation: if FourNoteTune became shorter than a listed length, the
  // iterator below would run past its end.
  ASSERT_LT(GetParam(), whole.size());
  const std::vector<std::uint8_t> cut(whole.begin(),
                                      whole.begin() + static_cast<std::ptrdiff_t>(GetParam()));
  TunePlayer player;
  const LoadResult result = player.Load(cut);
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.message().empty());
  EXPECT_FALSE(player.IsLoaded());
  // Start on a player whose load failed must have no effect, so the Render below reports no
  // frames.
  player.Start();
  std::vector<std::int16_t> audio(256);
  EXPECT_EQ(player.Render(audio), 0u);
}

// The four-note tune is 1084 header + 1024 pattern + 64 + 32 sample bytes = 2204 bytes.
INSTANTIATE_TEST_SUITE_P(CutLengths, TruncatedTuneTest,
                         ::testing::Values(1, 19, 20, 500, 950, 1000, 1080, 1083, 1084, 1085, 1600,
                                           2107, 2108, 2150, 2203));

TEST(TunePlayerGarbage, RandomBytesAreRefused) {
  // The fixed seed makes the bytes the same on each run, since the standard defines the output of
  // mt19937. A failure can be repeated from the size and round it prints.
  std::mt19937 random(1234);
  for (std::size_t size : {1u, 3u, 64u, 1083u, 1084u, 1500u, 4096u, 70'000u}) {
    for (int round = 0; round < 8; ++round) {
      std::vector<std::uint8_t> garbage(size);
      for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
      TunePlayer player;
      const LoadResult result = player.Load(garbage);
      EXPECT_FALSE(result.ok()) << "size " << size << " round " << round;
      EXPECT_FALSE(result.message().empty());
    }
  }
}

TEST(TunePlayerGarbage, RandomBytesBehindAModTagAreRefused) {
  // A believable format tag on top of random headers: sample lengths and orders are nonsense.
  std::mt19937 random(99);
  for (int round = 0; round < 16; ++round) {
    // The sizes cycle through 1084, 2108 and 3132 bytes: a bare header, then one with room for one
    // or two four-channel patterns.
    std::vector<std::uint8_t> garbage(1084 + 1024 * static_cast<std::size_t>(round % 3));
    for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
    const char tag[] = "M.K.";
    // Copies four characters and leaves out the string's closing zero. With round % 3 == 0 the
    // buffer ends right at 1084, so a fifth byte would be written past its end.
    std::copy(tag, tag + 4, garbage.begin() + 1080);
    TunePlayer player;
    const LoadResult result = player.Load(garbage);
    EXPECT_FALSE(result.ok()) << "round " << round;
    EXPECT_FALSE(result.message().empty());
  }
}

TEST(TunePlayerGarbage, DamagedTunesLoadOrFailButNeverCrash) {
  // Flip a few random bytes of a good tune; whatever loads must also play.
  const std::vector<std::uint8_t> good = FourNoteTune();
  std::mt19937 random(7);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 64; ++round) {
    std::vector<std::uint8_t> damaged = good;
    for (int flip = 0; flip < 1 + round % 8; ++flip) {
      // A byte is replaced by a random one, which may equal the old value, and two picks may hit
      // the same place. A round therefore changes at most 1 + round % 8 bytes, from one up to
      // eight.
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    }
    TunePlayer player;
    const LoadResult result = player.Load(damaged);
    // Success and an empty message must go together: a refusal always has to give a reason, and a
    // load that worked must not carry one.
    EXPECT_EQ(result.ok(), result.message().empty()) << "round " << round;
    EXPECT_EQ(result.ok(), player.IsLoaded());
    player.Start();
    // Filled with a nonzero pattern so that the zeros expected after a refused load can only have
    // been written by Render.
    std::vector<std::int16_t> audio(2 * kTenthSecond, 0x5A5A);
    const std::size_t rendered = player.Render(audio);
    // The conditional yields the chosen counter itself, not a copy, so the increment reaches
    // loaded or refused.
    ++(result.ok() ? loaded : refused);
    if (result.ok()) {
      // A tune that loads loops for ever, so it fills the whole span.
      EXPECT_EQ(rendered, kTenthSecond) << "round " << round;
    } else {
      EXPECT_EQ(rendered, 0u) << "round " << round;
      EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](std::int16_t s) { return s == 0; }))
          << "round " << round << ": a refused tune renders silence";
    }
  }
  // The damage both spares some tunes and breaks others, so both branches are tried.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0) << loaded;
}

TEST_F(TunePlayerTest, AFailedLoadLeavesThePlayerEmpty) {
  LoadAndStart(FourNoteTune());
  // Bytes that form no module, loaded while a tune is playing. The failed load must drop the old
  // tune as well, so the player does not go on with music the caller meant to replace.
  std::vector<std::uint8_t> garbage(3000, 0x5A);
  EXPECT_FALSE(player_.Load(garbage).ok());
  EXPECT_FALSE(player_.IsLoaded());
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_EQ(player_.ChannelCount(), 0u);
}

// --- Silence ------------------------------------------------------------------------------------

enum class Quiet { kNothingLoaded, kLoadedNotStarted, kStopped, kUnloaded, kStartedWithoutTune };

// One case for each way a player can have nothing to play. They share one check, so a new state
// needs an entry in Quiet, a case in the switch and a value in the suite.
class SilenceTest : public ::testing::TestWithParam<Quiet> {};

TEST_P(SilenceTest, FillsTheWholeSpanWithZeros) {
  TunePlayer player;
  const std::vector<std::uint8_t> tune = FourNoteTune();
  switch (GetParam()) {
    case Quiet::kNothingLoaded:
      break;
    case Quiet::kLoadedNotStarted:
      ASSERT_TRUE(player.Load(tune).ok());
      break;
    case Quiet::kStopped:
      ASSERT_TRUE(player.Load(tune).ok());
      player.Start();
      // Plays 1000 frames first, so a note is sounding when Stop is called and leftover sound
      // would show in the check below. The unloaded case does the same.
      RenderFrames(player, 1000);
      player.Stop();
      break;
    case Quiet::kUnloaded:
      ASSERT_TRUE(player.Load(tune).ok());
      player.Start();
      RenderFrames(player, 1000);
      player.Unload();
      break;
    case Quiet::kStartedWithoutTune:
      player.Start();
      break;
  }
  // An odd length with a nonzero fill: 777 whole frames and one sample over. The zero check covers
  // that last sample too, which belongs to no frame.
  std::vector<std::int16_t> audio(2 * 777 + 1, std::int16_t{0x7777});
  EXPECT_EQ(player.Render(audio), 0u);
  EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](std::int16_t s) { return s == 0; }));
}

INSTANTIATE_TEST_SUITE_P(States, SilenceTest,
                         ::testing::Values(Quiet::kNothingLoaded, Quiet::kLoadedNotStarted,
                                           Quiet::kStopped, Quiet::kUnloaded,
                                           Quiet::kStartedWithoutTune));

TEST_F(TunePlayerTest, AnOddSpanEndsInAZeroSample) {
  LoadAndStart(FourNoteTune());
  // 1001 samples hold 500 frames, and Render must return 500. The sample left over has to be
  // overwritten with zero, or the caller would play whatever the buffer held.
  std::vector<std::int16_t> audio(2 * 500 + 1, std::int16_t{0x7777});
  EXPECT_EQ(player_.Render(audio), 500u);
  EXPECT_EQ(audio.back(), 0);
}

// --- Start, stop, rewind, loop ------------------------------------------------------------------

TEST_F(TunePlayerTest, StartAfterStopResumesWhereItStopped) {
  TunePlayer reference;
  ASSERT_TRUE(reference.Load(ShortSong()).ok());
  reference.Start();
  // The reference plays 3000 frames in one go, while player_ plays them as two halves with a stop
  // between. Exact equality means neither the split nor the pause may change a sample.
  const std::vector<std::int16_t> expected = RenderFrames(reference, 2 * 1500);

  LoadAndStart(ShortSong());
  std::vector<std::int16_t> heard = RenderFrames(player_, 1500);
  player_.Stop();
  // Rendering while stopped must give silence without moving the tune. If these 700 frames
  // counted, the second half would start 700 frames late and differ from the reference.
  RenderFrames(player_, 700);
  player_.Start();
  const std::vector<std::int16_t> rest = RenderFrames(player_, 1500);
  heard.insert(heard.end(), rest.begin(), rest.end());
  EXPECT_EQ(heard, expected);
}

TEST_F(TunePlayerTest, RewindGoesBackToTheStart) {
  LoadAndStart(ShortSong());
  const std::vector<std::int16_t> first = RenderFrames(player_, kShortSongFrames / 2);
  // Half plus a quarter of the song is 60 ms, the start of row 3, where the note's volume is
  // already 0. Without a working Rewind the next render would begin in silence.
  RenderFrames(player_, kShortSongFrames / 4);  // now inside the silent rows
  player_.Rewind();
  const std::vector<std::int16_t> again = RenderFrames(player_, kShortSongFrames / 2);
  EXPECT_GT(Measure(again).total(), kAudible);
  // Compares loudness within 5 percent, not sample by sample, so the restarted note may differ
  // slightly in detail from the first one.
  EXPECT_NEAR(Measure(again).total(), Measure(first).total(), Measure(first).total() * 0.05);
}

TEST_F(TunePlayerTest, LoopsForEverPastTheEndOfTheSong) {
  LoadAndStart(ShortSong());
  constexpr std::size_t kLoops = 12;
  const std::vector<std::int16_t> audio = RenderFrames(player_, kLoops * kShortSongFrames);
  // Each pass has the note in its first half and silence in the second (allowing for the short
  // volume ramps at the edges).
  const std::size_t half = kShortSongFrames / 2;
  // A sixteenth of 80 ms is 5 ms, cut from both ends of each 40 ms half, which leaves 30 ms to
  // measure. The windows are placed by multiplying the song length, so a loop that drifted would
  // slide out of them by the twelfth pass.
  const std::size_t margin = kShortSongFrames / 16;
  for (std::size_t loop = 0; loop < kLoops; ++loop) {
    const std::size_t start = loop * kShortSongFrames;
    EXPECT_GT(Measure(audio, start + margin, half - 2 * margin).total(), kAudible)
        << "pass " << loop;
    EXPECT_LT(Measure(audio, start + half + margin, half - 2 * margin).total(), kNearlySilent)
        << "pass " << loop;
  }
}

// --- Channel levels -----------------------------------------------------------------------------

enum class When { kBeforeLoad, kAfterLoad, kBeforeAReload };

// A level in percent, the moment it is set, and the loudness expected as a share of the same tune
// played with no level set.
struct LevelCase {
  unsigned percent;
  When when;
  double expected_share;  // loudness relative to an untouched channel
};

class ChannelLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ChannelLevelTest, ScalesTheChannel) {
  const LevelCase c = GetParam();
  const std::vector<std::uint8_t> tune = OneNoteTune(0);

  TunePlayer untouched;
  ASSERT_TRUE(untouched.Load(tune).ok());
  untouched.Start();
  const double full = Measure(RenderFrames(untouched, kTenthSecond * 3)).total();
  ASSERT_GT(full, kAudible);

  TunePlayer player;
  if (c.when == When::kBeforeLoad) player.SetChannelLevel(0, {c.percent});
  ASSERT_TRUE(player.Load(tune).ok());
  if (c.when == When::kAfterLoad) player.SetChannelLevel(0, {c.percent});
  if (c.when == When::kBeforeAReload) {
    player.SetChannelLevel(0, {c.percent});
    // The level is set on the first load and never again, so it has to survive both Unload and the
    // second Load.
    player.Unload();
    ASSERT_TRUE(player.Load(tune).ok());
  }
  player.Start();
  const double heard = Measure(RenderFrames(player, kTenthSecond * 3)).total();
  if (c.expected_share == 0.0) {
    // Level 0 must give exact zeros. The 0.05 tolerance used for the other levels would let a
    // faint remainder through.
    EXPECT_EQ(heard, 0.0);
  } else {
    EXPECT_NEAR(heard / full, c.expected_share, 0.05);
  }
}

// 101 and 255 expect a share of 1.0: a level above 100 counts as 100 and does not amplify.
INSTANTIATE_TEST_SUITE_P(
    Levels, ChannelLevelTest,
    ::testing::Values(LevelCase{0, When::kBeforeLoad, 0.0}, LevelCase{0, When::kAfterLoad, 0.0},
                      LevelCase{0, When::kBeforeAReload, 0.0},
                      LevelCase{100, When::kAfterLoad, 1.0}, LevelCase{50, When::kAfterLoad, 0.5},
                      LevelCase{25, When::kBeforeLoad, 0.25}, LevelCase{101, When::kAfterLoad, 1.0},
                      LevelCase{255, When::kBeforeLoad, 1.0}));

TEST_F(TunePlayerTest, LevelZeroSilencesOnlyItsOwnChannel) {
  LoadAndStart(OneNoteTune(0));
  for (std::size_t channel = 1; channel < 4; ++channel) player_.SetChannelLevel(channel, {0});
  EXPECT_GT(Measure(RenderFrames(player_, kTenthSecond)).total(), kAudible);
}

TEST_F(TunePlayerTest, LevelHoldsAcrossLoopsAndCanBeRaisedAgain) {
  LoadAndStart(ShortSong());
  player_.SetChannelLevel(0, {0});
  EXPECT_EQ(Measure(RenderFrames(player_, 5 * kShortSongFrames)).total(), 0.0);
  player_.SetChannelLevel(0, {100});
  // A pass of ShortSong is half silence, which halves its mean, so the limit is halved as well.
  EXPECT_GT(Measure(RenderFrames(player_, kShortSongFrames)).total(), kAudible / 2);
}

// --- Channel pan --------------------------------------------------------------------------------

struct PanCase {
  unsigned position;
  When when;
  enum Side { kLeft, kRight, kBoth } side;
};

// A position runs from 0 at the left to 15 at the right, and a larger one such as 200 counts as
// 15. There is no exact middle: 7 and 8 lie either side of 7.5, so kBoth allows the sides to
// differ by up to a quarter.
class ChannelPanTest : public ::testing::TestWithParam<PanCase> {};

TEST_P(ChannelPanTest, PlacesASingleChannel) {
  const PanCase c = GetParam();
  // Channel 1 sits on the right as composed, channel 0 on the left: pan both ways on each.
  for (std::size_t channel : {0u, 1u}) {
    TunePlayer player;
    if (c.when == When::kBeforeLoad) player.SetChannelPan(channel, {c.position});
    ASSERT_TRUE(player.Load(OneNoteTune(channel)).ok());
    if (c.when == When::kAfterLoad) player.SetChannelPan(channel, {c.position});
    player.Start();
    const Loudness loudness = Measure(RenderFrames(player, kTenthSecond * 2));
    switch (c.side) {
      case PanCase::kLeft:
        EXPECT_GT(loudness.left, kAudible) << "channel " << channel;
        EXPECT_LT(loudness.right, kNearlySilent) << "channel " << channel;
        break;
      case PanCase::kRight:
        EXPECT_GT(loudness.right, kAudible) << "channel " << channel;
        EXPECT_LT(loudness.left, kNearlySilent) << "channel " << channel;
        break;
      case PanCase::kBoth:
        EXPECT_GT(loudness.left, kAudible) << "channel " << channel;
        EXPECT_GT(loudness.right, kAudible) << "channel " << channel;
        EXPECT_NEAR(loudness.left / loudness.right, 1.0, 0.25) << "channel " << channel;
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Positions, ChannelPanTest,
                         ::testing::Values(PanCase{0, When::kAfterLoad, PanCase::kLeft},
                                           PanCase{0, When::kBeforeLoad, PanCase::kLeft},
                                           PanCase{15, When::kAfterLoad, PanCase::kRight},
                                           PanCase{15, When::kBeforeLoad, PanCase::kRight},
                                           PanCase{200, When::kAfterLoad, PanCase::kRight},
                                           PanCase{7, When::kAfterLoad, PanCase::kBoth},
                                           PanCase{8, When::kBeforeLoad, PanCase::kBoth}));

TEST_F(TunePlayerTest, PanPositionsStepLinearlyFromLeftToRight) {
  // The balance runs from -1 (all left) to 1 (all right), so -2 lets position 0 pass whatever its
  // value. Each later position must then lie strictly further right than the one before; the size
  // of the steps is not checked.
  double previous_balance = -2.0;
  for (unsigned position = 0; position <= 15; ++position) {
    TunePlayer player;
    player.SetChannelPan(0, {position});
    ASSERT_TRUE(player.Load(OneNoteTune(0)).ok());
    player.Start();
    const Loudness loudness = Measure(RenderFrames(player, kTenthSecond));
    const double balance = (loudness.right - loudness.left) / loudness.total();
    EXPECT_GT(balance, previous_balance) << "position " << position;
    previous_balance = balance;
  }
}

TEST_F(TunePlayerTest, TheTunesOwnPanCommandOverridesTheSetPan) {
  // Row 16 (at speed 6, 1.92 s in) pans channel 0 right (8FF, one step short of the edge).
  ModBuilder builder;
  const std::uint8_t tone = builder.AddSample(Tone());
  builder.SetCell(0, 0, 0, {tone, kPeriodC, 0, 0});
  builder.SetCell(0, 16, 0, {0, 0, kEffectSetPan, 0xFF});
  player_.SetChannelPan(0, {ChannelPan::kLeft});
  LoadAndStart(builder.Build());
  const std::vector<std::int16_t> audio = RenderFrames(player_, kRate * 25 / 10);
  // The windows keep clear of the pan command at 1.92 s: 0.5 to 1.5 s before it and 2.0 to 2.5 s
  // after it, the end of the render.
  const Loudness before = Measure(audio, kRate / 2, kRate);
  const Loudness after = Measure(audio, kRate * 2, kRate / 2);
  EXPECT_LT(before.right, kNearlySilent);
  EXPECT_GT(after.right, kAudible);
  // The limit is a share of the right side, because a pan just short of the edge leaves a little
  // on the left, which a fixed limit near zero might not allow.
  EXPECT_LT(after.left, after.right / 100);

  // A new SetChannelPan takes the channel back, after a ramp of a few milliseconds.
  player_.SetChannelPan(0, {ChannelPan::kLeft});
  // Lets 20 ms pass unmeasured, so the ramp does not count against the nearly silent right side.
  RenderFrames(player_, kTenthSecond / 5);
  const Loudness back = Measure(RenderFrames(player_, kTenthSecond));
  EXPECT_GT(back.left, kAudible);
  EXPECT_LT(back.right, kNearlySilent);
}

// --- Channels the settings do not reach ---------------------------------------------------------

TEST_F(TunePlayerTest, SettingsForChannelsTheTuneLacksAreIgnored) {
  const std::vector<std::uint8_t> tune = OneNoteTune(0, 2);
  TunePlayer reference;
  ASSERT_TRUE(reference.Load(tune).ok());
  ASSERT_EQ(reference.ChannelCount(), 2u);
  reference.Start();
  const std::vector<std::int16_t> expected = RenderFrames(reference, kTenthSecond);

  // Channels 2 and 3 can take settings but are absent from this two-channel tune; 4, 31 and 1000
  // lie beyond the four that take any. Neither kind may alter a sample or index out of range.
  for (std::size_t channel : {2u, 3u, 4u, 31u, 1000u}) {
    player_.SetChannelLevel(channel, {0});
    player_.SetChannelPan(channel, {ChannelPan::kRight});
  }
  LoadAndStart(tune);
  EXPECT_EQ(RenderFrames(player_, kTenthSecond), expected);
}

TEST_F(TunePlayerTest, OnlyTheFirstFourChannelsTakeSettings) {
  ModBuilder builder(6);
  const std::uint8_t tone = builder.AddSample(Tone());
  // Channel 4 is the fifth, the first one that takes no settings. It holds the only note, so if
  // level 0 reached it the render would be silent.
  builder.SetCell(0, 0, 4, {tone, kPeriodC, 0, 0});
  player_.SetChannelLevel(4, {0});
  LoadAndStart(builder.Build());
  ASSERT_EQ(player_.ChannelCount(), 6u);
  EXPECT_GT(Measure(RenderFrames(player_, kTenthSecond)).total(), kAudible);
}

// --- Render settings ----------------------------------------------------------------------------

enum class Image { kMono, kHardLeft, kWide };

struct SeparationCase {
  int percent;
  Image image;
};

class StereoSeparationTest : public ::testing::TestWithParam<SeparationCase> {};

// Returns a value, so it uses EXPECT_TRUE: ASSERT macros work only in functions returning void.
// The pan and the separation are both set before the load and must carry over into it.
std::vector<std::int16_t> RenderHardLeft(int separation) {
  TunePlayer player;
  player.SetChannelPan(0, {ChannelPan::kLeft});
  player.SetStereoSeparation(separation);
  EXPECT_TRUE(player.Load(OneNoteTune(0)).ok());
  player.Start();
  return RenderFrames(player, kTenthSecond);
}

// Sum of left x right over all frames: positive when the sides move together.
double Correlation(const std::vector<std::int16_t>& audio) {
  // Loudness alone cannot tell a narrowed image from a widened one, as both put sound on the
  // right. The sign can: left 100 with right 100 adds 10000, left 100 with right -100 takes 10000
  // away.
  double sum = 0;
  for (std::size_t i = 0; i + 1 < audio.size(); i += 2)
    sum += static_cast<double>(audio[i]) * audio[i + 1];
  return sum;
}

TEST_P(StereoSeparationTest, NarrowsOrWidensAHardPannedChannel) {
  const std::vector<std::int16_t> audio = RenderHardLeft(GetParam().percent);
  const Loudness loudness = Measure(audio);
  EXPECT_GT(loudness.left, kAudible);
  switch (GetParam().image) {
    case Image::kMono:
      EXPECT_NEAR(loudness.right, loudness.left, loudness.left * 0.01);
      EXPECT_GT(Correlation(audio), 0.0);
      break;
    case Image::kHardLeft:
      EXPECT_LT(loudness.right, kNearlySilent);
      break;
    case Image::kWide:  // beyond 100 the far side gets the channel in opposite phase
      EXPECT_GT(loudness.right, kAudible);
      EXPECT_LT(Correlation(audio), 0.0);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Percentages, StereoSeparationTest,
                         ::testing::Values(SeparationCase{0, Image::kMono},
                                           SeparationCase{100, Image::kHardLeft},
                                           SeparationCase{200, Image::kWide}));

TEST(TunePlayerStereoSeparation, OutOfRangeValuesAreClamped) {
  EXPECT_EQ(RenderHardLeft(-40), RenderHardLeft(0));
  EXPECT_EQ(RenderHardLeft(900), RenderHardLeft(200));
  // Shows that the range really reaches beyond 150: with a clamp at 150 or lower both renders
  // would be the same, and the check on 900 would still pass.
  EXPECT_NE(RenderHardLeft(150), RenderHardLeft(200));
}

TEST(InterpolationOption, MapsKnownValuesAndDefaultsTheRest) {
  // The options are matched as whole values, not as bits: 3 is 1 + 2 and still maps to the
  // default, as do negative and larger numbers.
  const struct {
    int option;
    Interpolation expected;
  } cases[] = {{0, Interpolation::kDefault},      {1, Interpolation::kNone},
               {2, Interpolation::kLinear},       {4, Interpolation::kCubic},
               {8, Interpolation::kWindowedSinc}, {3, Interpolation::kDefault},
               {-1, Interpolation::kDefault},     {16, Interpolation::kDefault},
               {255, Interpolation::kDefault}};
  for (const auto& c : cases) {
    EXPECT_EQ(InterpolationFromOption(c.option), c.expected) << "option " << c.option;
  }
}

// Sets the option on either side of Load, since it has to be kept for a tune still to come and
// also applied to one already loaded.
std::vector<std::int16_t> RenderWithInterpolation(int option, bool before_load) {
  TunePlayer player;
  if (before_load) player.SetInterpolation(option);
  EXPECT_TRUE(player.Load(FourNoteTune()).ok());
  if (!before_load) player.SetInterpolation(option);
  player.Start();
  return RenderFrames(player, kTenthSecond);
}

TEST(TunePlayerInterpolation, ChangesTheMixAndUnknownOptionsMeanDefault) {
  for (bool before_load : {true, false}) {
    const auto library_default = RenderWithInterpolation(0, before_load);
    EXPECT_EQ(RenderWithInterpolation(3, before_load), library_default);
    EXPECT_EQ(RenderWithInterpolation(99, before_load), library_default);
    // Checks that the option reaches the mixer at all. If it were ignored, the equalities above
    // would hold for any number.
    EXPECT_NE(RenderWithInterpolation(1, before_load), RenderWithInterpolation(8, before_load));
    EXPECT_NE(RenderWithInterpolation(1, before_load), RenderWithInterpolation(2, before_load));
  }
}

// --- Ownership ----------------------------------------------------------------------------------

TEST_F(TunePlayerTest, KeepsPlayingAfterTheFileBufferIsGoneAndAfterAMove) {
  {
    // The buffer lives only in this block and is destroyed before anything is rendered, so the
    // player must not depend on the caller's bytes after Load.
    const std::vector<std::uint8_t> file = FourNoteTune();
    LoadAndStart(file);
  }
  TunePlayer moved = std::move(player_);
  // The move must carry the playing state along with the tune: Start is not called again on the
  // new player.
  EXPECT_TRUE(moved.IsPlaying());
  EXPECT_GT(Measure(RenderFrames(moved, kTenthSecond)).total(), kAudible);
}

}  // namespace
}  // namespace demopack::driver

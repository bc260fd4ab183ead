// BRIO with the real driver and card: the music plays, sits where the channel settings
// put it, is replaced and removed, and bad drivers and tunes never play.

#include <gtest/gtest.h>

#include "brio/image.h"
#include "driver/driver_image.h"
#include "sound_fixture.h"

namespace demopack::sound_test {
namespace {

using brio::image::Message;
using brio::image::MessageText;

// Runs BRIO on the emulated machine and judges it by what the sound card puts out. A typical test
// writes a tune or settings file, starts BRIO, lets time pass with Play and measures the returned
// stereo samples for energy, balance or silence. Return code, console text and the count of live
// driver instances show whether a failed start left anything behind. The last test leaves BRIO out
// and calls the driver image's entry point itself.
class BrioSound : public SoundScenario {};

TEST_F(BrioSound, DefaultTunePlaysAfterBrioEnds) {
  EXPECT_EQ(StartBrio("C:\\TUNES\\DEMO.MOD"), 0);
  EXPECT_EQ(console, "");
  EXPECT_EQ(driver->live_instances(), 1u);

  const auto music = Play(3.0);
  // Two values per frame at 48,000 frames a second for three seconds make 288,000. The tolerance
  // of 4 values allows two stereo frames of rounding.
  ASSERT_NEAR(static_cast<double>(music.size()), 2.0 * 48'000 * 3, 4.0)
      << "three seconds of stereo frames";
  // Every second has sound in it, and it changes: music, not silence or a hum.
  for (int s = 0; s < 3; ++s) {
    // One second is 96,000 interleaved values, so the subspans start at 0, 96,000 and 192,000.
    const auto second = std::span(music).subspan(static_cast<std::size_t>(s) * 96'000, 96'000);
    const double rms = std::sqrt(EnergyOf(second).total() / 96'000.0);
    EXPECT_GT(rms, 200.0) << "second " << s;
  }
  // Compares the first tenth of a second, 9,600 values, with the tenth that starts one second
  // later. A steady tone would give nearly the same energy in both.
  EXPECT_NE(EnergyOf(std::span(music).subspan(0, 9'600)).total(),
            EnergyOf(std::span(music).subspan(96'000, 9'600)).total());
  // Counted from the start of the machine's clock and not from the call to Play, so frames lost or
  // doubled during BRIO's start would show here too.
  EXPECT_EQ(card->frames_produced(), driver::SampleFramesAt(machine->clock().Now()));
  EXPECT_EQ(samples.size(), 2 * card->frames_produced());
}

TEST_F(BrioSound, ChannelsSitWhereTheirPansPutThem) {
  struct Case {
    std::size_t channel;
    std::optional<std::vector<std::uint8_t>> settings;  // BRIO.INF, or the defaults
    bool left;
  };
  // Bytes 1 to 4 are the pans of channels 0 to 3, low for left and high for right. Here channel 0
  // gets 12 and moves right, and channel 1 gets 3 and moves left, the reverse of their default
  // sides.
  const std::vector<std::uint8_t> swapped = {0, 12, 3, 3, 12, 100, 100, 100, 100, 100, 0};
  const Case cases[] = {
      {0, std::nullopt, true}, {1, std::nullopt, false}, {2, std::nullopt, false},
      {3, std::nullopt, true}, {0, swapped, false},      {1, swapped, true},
  };
  for (const auto& c : cases) {
    WriteFile("TUNES/ONE.MOD", OneChannelTune(c.channel));
    if (c.settings) {
      WriteFile("SOUND/BRIO.INF", *c.settings);
    } else {
      // Takes away any settings file so that BRIO falls back to its defaults; remove does not fail
      // when there is none.
      std::filesystem::remove(folder() / "SOUND/BRIO.INF");
    }
    ASSERT_EQ(StartBrio("C:\\TUNES\\ONE.MOD"), 0) << console;
    Play(0.1);  // let the note start
    const auto e = EnergyOf(Play(0.5));
    ASSERT_GT(e.total(), 0.0) << "channel " << c.channel;
    // The tune uses a single channel, so the balance of the whole output is that channel's
    // position. A factor of three in energy still allows some sound on the far side.
    if (c.left) {
      EXPECT_GT(e.left, 3 * e.right) << "channel " << c.channel << " should sit left";
    } else {
      EXPECT_GT(e.right, 3 * e.left) << "channel " << c.channel << " should sit right";
    }
  }
}

TEST_F(BrioSound, LevelZeroSilencesAChannel) {
  WriteFile("TUNES/ONE.MOD", OneChannelTune(0));
  const struct {
    std::uint8_t level;
    bool silent;
  } cases[] = {{0, true}, {100, false}, {50, false}};
  double full = 0, half = 0;
  for (const auto& c : cases) {
    // Byte 6 is the level of channel 0, the one the tune plays on. The pans before it and the
    // other levels stay fixed, so a change in loudness comes from this byte.
    WriteFile("SOUND/BRIO.INF",
              std::vector<std::uint8_t>{0, 3, 12, 12, 3, 100, c.level, 100, 100, 100, 0});
    ASSERT_EQ(StartBrio("C:\\TUNES\\ONE.MOD"), 0);
    Play(0.1);
    const auto music = Play(0.5);
    EXPECT_EQ(Silent(music), c.silent) << "level " << int(c.level);
    if (c.level == 100) full = EnergyOf(music).total();
    if (c.level == 50) half = EnergyOf(music).total();
  }
  // Compares energies from the same stretch of the same tune. It asks for quieter and not for an
  // exact ratio.
  EXPECT_LT(half, full);
}

TEST_F(BrioSound, SecondStartReplacesTheTune) {
  WriteFile("TUNES/LEFT.MOD", OneChannelTune(0));
  WriteFile("TUNES/RIGHT.MOD", OneChannelTune(1));
  ASSERT_EQ(StartBrio("C:\\TUNES\\LEFT.MOD"), 0);
  Play(0.1);
  const auto first = EnergyOf(Play(0.5));
  EXPECT_GT(first.left, 3 * first.right);

  ASSERT_EQ(Run("BRIO C:\\TUNES\\RIGHT.MOD"), 0);
  EXPECT_EQ(driver->live_instances(), 1u) << "the first driver instance is shut down";
  Play(0.1);
  const auto second = EnergyOf(Play(0.5));
  // The new tune sits on channel 1, which is right by default. If the old left-hand tune were
  // still sounding, the left energy would rise and break the ratio.
  EXPECT_GT(second.right, 3 * second.left) << "only the new tune plays";
}

TEST_F(BrioSound, MissingTuneEndsTheMusic) {
  ASSERT_EQ(StartBrio("C:\\TUNES\\DEMO.MOD"), 0);
  ASSERT_FALSE(Silent(Play(1.0)));

  EXPECT_EQ(Run("BRIO NOSUCH"), 1);
  EXPECT_EQ(console, MessageText(Message::kTuneNotFound));
  EXPECT_EQ(driver->live_instances(), 0u);
  Play(0.01);  // the music fades out over 5 ms
  EXPECT_TRUE(Silent(Play(1.0)));
  // A vector is four bytes, offset first and segment second, so the segment of vector 50h is at
  // 50h * 4 + 2 in segment 0.
  EXPECT_EQ(machine->memory().Read16(FarPtr{0x50 * 4 + 2, 0}), bios::kRomSegment)
      << "vector 50h back at the BIOS default";
}

TEST_F(BrioSound, CardSettings) {
  struct Case {
    const char* label;
    std::optional<std::uint16_t> card;
    const char* orphea;
    bool plays;
  };
  // The first digit of ORPHEA chooses the port: 2 for 220h, 4 for 240h, 6 for 260h, and 0 to
  // search. A card at another port than the one named must count as no card.
  const Case cases[] = {
      {"no card", std::nullopt, "2511100,C:\\SOUND", false},
      {"card elsewhere", 0x220, "4511100,C:\\SOUND", false},  // 240h
      {"search finds 220h", 0x220, "0511100,C:\\SOUND", true},
      {"search finds 260h", 0x260, "0511100,C:\\SOUND", true},
      {"card at 260h", 0x260, "6511100,C:\\SOUND", true},
      {"no card, search", std::nullopt, "0511100,C:\\SOUND", false},
  };
  for (const auto& c : cases) {
    Build(c.card);
    shell->SetVariable("ORPHEA", c.orphea);
    const int code = Run("BRIO C:\\TUNES\\DEMO.MOD");
    if (c.plays) {
      EXPECT_EQ(code, 0) << c.label;
      EXPECT_EQ(console, "") << c.label;
      EXPECT_FALSE(Silent(Play(1.0))) << c.label;
    } else {
      EXPECT_EQ(code, 1) << c.label;
      EXPECT_EQ(console, MessageText(Message::kNoCard)) << c.label;
      EXPECT_EQ(driver->live_instances(), 0u) << c.label;
      // Without a card there is no output to listen to, so silence is checked just where one is
      // fitted.
      if (card) {
        EXPECT_TRUE(Silent(Play(1.0))) << c.label;
      }
    }
  }
}

TEST_F(BrioSound, DamagedDriverImageNeverPlays) {
  const auto module = ReadFile("SOUND/MUSIC.INF");
  // The damage is done to the unpacked image, which is then packed again. The file therefore still
  // unpacks, and it is the image's own contents that have to be rejected.
  const auto image = brio::UnpackModule(module);
  // The descriptor, the checksum, a channel record, the transfer buffer, the last byte.
  const std::size_t positions[] = {0x0C, 0x10, 0x12, 0x14, 0x15, 0x40, 0x200, image.size() - 1};
  for (const std::size_t at : positions) {
    // A fresh copy for each position, so one bit is wrong at a time.
    auto damaged = image;
    damaged[at] ^= 0x01;
    WriteFile("SOUND/MUSIC.INF", brio::PackModule(damaged));
    EXPECT_EQ(StartBrio("C:\\TUNES\\DEMO.MOD"), 1) << "byte " << at;
    EXPECT_EQ(console, MessageText(Message::kNoCard)) << "byte " << at;
    EXPECT_EQ(driver->live_instances(), 0u);
    EXPECT_TRUE(Silent(Play(0.5))) << "byte " << at;
  }
  // Undamaged again, it plays.
  WriteFile("SOUND/MUSIC.INF", brio::PackModule(image));
  // Shows that unpacking and packing again does not itself cause the refusals above.
  EXPECT_EQ(StartBrio("C:\\TUNES\\DEMO.MOD"), 0);
  EXPECT_FALSE(Silent(Play(0.5)));
}

TEST_F(BrioSound, BadTunesFailTheLoad) {
  const auto tune = ReadFile("TUNES/DEMO.MOD");
  // Keeps the fixed cuts below, the longest at 1084 + 1024 + 3 = 2111 bytes, well inside the tune.
  ASSERT_GT(tune.size(), 4000u);
  struct Case {
    std::string label;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  // A four-channel MOD has a 1084-byte header that ends in a 4-byte tag, then patterns of 1024
  // bytes. The cuts fall before the tag, right after the header, three bytes past the first
  // pattern and one byte short of the end.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{20}, std::size_t{600}, std::size_t{1080},
        std::size_t{1084}, std::size_t{1084 + 1024 + 3}, tune.size() / 2, tune.size() - 1}) {
    cases.push_back({"cut at " + std::to_string(cut),
                     {tune.begin(), tune.begin() + static_cast<std::ptrdiff_t>(cut)}});
  }
  std::vector<std::uint8_t> garbage(5000);
  std::uint32_t x = 12345;
  for (auto& b : garbage) {
    // A fixed seed gives the same garbage on every run, so a failure can be repeated. The top byte
    // is taken because the low bits of such a generator repeat quickly.
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  cases.push_back({"garbage", garbage});
  std::vector<std::uint8_t> text(3000, 'A');
  cases.push_back({"text", text});
  // A MOD header that claims far more than follows it.
  auto claims = tune;
  claims.resize(1084 + 1024);
  claims[950] = 127;
  // Byte 950 is the song length and bytes 952 to 1079 are the order table. Entries of 63 call for
  // patterns 0 to 63, or 65,536 bytes, while one pattern of 1024 follows the header.
  for (std::size_t i = 952; i < 952 + 128; ++i) claims[i] = 63;
  cases.push_back({"claims 64 patterns", claims});

  // The first bad tune finds this music playing and has to end it. The later ones start with no
  // driver instance left.
  ASSERT_EQ(StartBrio("C:\\TUNES\\DEMO.MOD"), 0);
  for (const auto& c : cases) {
    WriteFile("TUNES/BAD.MOD", c.bytes);
    EXPECT_EQ(Run("BRIO C:\\TUNES\\BAD.MOD"), 1) << c.label;
    EXPECT_EQ(console, MessageText(Message::kTuneNotFound)) << c.label;
    EXPECT_EQ(driver->live_instances(), 0u) << c.label;
    Play(0.01);  // the music fades out over 5 ms
    EXPECT_TRUE(Silent(Play(0.2))) << c.label;
  }
}

TEST_F(BrioSound, PlaybackGoesOnThroughAShow) {
  ASSERT_EQ(StartBrio("C:\\TUNES\\DEMO.MOD"), 0);
  const std::size_t before = samples.size();
  const std::uint64_t first_frame = machine->frames_started();
  EXPECT_EQ(Run("RECFILL"), 0);
  const std::uint64_t frames = machine->frames_started() - first_frame;
  ASSERT_GT(frames, 100u);

  // The show's whole run had music: the card played sound during every one of its
  // frames.
  const std::span<const std::int16_t> all(samples);
  std::size_t silent_frames = 0;
  // Stops before the latest frame started, which may not have run its full length.
  for (std::uint64_t f = first_frame; f + 1 < machine->frames_started(); ++f) {
    // Both ends are computed from absolute time and not by adding a fixed length, so rounding does
    // not build up over the show. The factor 2 turns stereo frames into positions in samples.
    const auto from = 2 * driver::SampleFramesAt(static_cast<Ticks>(f) * timing::kTicksPerFrame);
    const auto to = 2 * driver::SampleFramesAt(static_cast<Ticks>(f + 1) * timing::kTicksPerFrame);
    ASSERT_LE(to, all.size());
    if (Silent(all.subspan(from, to - from))) ++silent_frames;
  }
  EXPECT_EQ(silent_frames, 0u) << "of " << frames << " frames";
  EXPECT_GE(samples.size() - before, 2 * frames * 684);
  // The card kept up with the clock exactly.
  EXPECT_EQ(card->frames_produced(), driver::SampleFramesAt(machine->clock().Now()));
  EXPECT_EQ(samples.size(), 2 * driver::SampleFramesAt(machine->clock().Now()));
}

}  // namespace
}  // namespace demopack::sound_test

namespace demopack::sound_test {
namespace {

// The driver's contract outside BRIO's own order of calls: an image initialised
// twice before its tune is loaded. Init on an image that already has an instance
// replaces that instance; the replacement must still be what the card plays.
TEST_F(BrioSound, DriverInitialisedTwiceOnOneImageStillPlays) {
  auto& arena = dos->arena();
  const auto image = driver::image::BuildDriverImage();
  // The arena counts in 16-byte paragraphs; the extra one covers the remainder of the division.
  const auto block =
      arena.Allocate(static_cast<std::uint16_t>(image.size() / 16 + 1), Dos::kSystemPsp);
  ASSERT_TRUE(block.ok());
  machine->memory().Write(Memory::Linear(block.segment, 0), image);
  // Four paragraphs are 64 bytes, enough for the 17 characters of the name and the zero written
  // after them.
  const auto names = arena.Allocate(4, Dos::kSystemPsp);
  ASSERT_TRUE(names.ok());
  const std::string name = "C:\\TUNES\\DEMO.MOD";
  for (std::size_t i = 0; i < name.size(); ++i) {
    machine->memory().Write8(Memory::Linear(names.segment, static_cast<std::uint16_t>(i)),
                             static_cast<std::uint8_t>(name[i]));
  }
  machine->memory().Write8(Memory::Linear(names.segment, static_cast<std::uint16_t>(name.size())),
                           0);

  const FarPtr entry{0, block.segment};
  // The function number goes in BX and the segment of the tune's name in CX. DX carries the card's
  // port for function 0 and is zero otherwise. A clear carry flag on return means success.
  auto call = [&](std::uint16_t function) {
    Registers r;
    r.bx = function;
    r.dx = function == 0 ? std::uint16_t{0x220} : std::uint16_t{0};
    r.cx = names.segment;
    machine->FarCall(entry, r);
    return !r.carry;
  };
  ASSERT_TRUE(call(0));
  ASSERT_TRUE(call(0));
  EXPECT_EQ(driver->live_instances(), 1u);
  ASSERT_TRUE(call(3));
  ASSERT_TRUE(call(4));
  // Listened to here and checked at the end, because the calls below shut the driver down. Those
  // calls come before the releases, since the driver's code is in the block being freed.
  const bool silent = Silent(Play(0.5));
  call(5);
  call(1);
  arena.Release(names.segment);
  arena.Release(block.segment);
  EXPECT_FALSE(silent) << "the replacing instance plays on the card";
}

}  // namespace
}  // namespace demopack::sound_test

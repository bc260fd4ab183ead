// Where the music stops, changes or runs hot: the fade-out at every stop, the card's
// headroom for hard pans.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "driver/driver_image.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "package/rig.h"
#include "sound_abi/sound_driver_abi.h"
#include "testing/mod_builder.h"
#include "shell/shell.h"
#include "testing/scratch_folder.h"

namespace demopack::driver {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDriveC = DEMOPACK_BINARY_DIR "/generated/content/drive_c";
constexpr std::size_t kFramesPerMs = kCardSampleRate / 1000;

enum class Wave { kSine, kSaw };

// Four channels holding a chord of one looping full-volume sample: a smooth sine
// (its own steps are small, so a cut would stand out) or a bright saw (loud).
std::vector<std::uint8_t> ChordTune(Wave wave) {
  test::ModBuilder mod;
  std::vector<std::int8_t> data(2048);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const double phase = static_cast<double>(i % 64) / 64.0;
    const double v = wave == Wave::kSine ? std::sin(2 * std::numbers::pi * phase) : 2 * phase - 1;
    data[i] = static_cast<std::int8_t>(std::lround(v * 127));
  }
  const auto sample = mod.AddSample({data, 64, true});
  const std::uint16_t periods[] = {test::kPeriodC, test::kPeriodE, test::kPeriodG, 214};
  for (std::size_t row = 0; row < test::kModRows; row += 8) {
    for (std::size_t ch = 0; ch < 4; ++ch) {
      mod.SetCell(0, row, ch, {sample, periods[(ch + row / 8) % 4], 0, 0});
    }
  }
  return mod.Build();
}

// The largest difference between neighbouring samples of one side, over the frames
// [from, to) of interleaved stereo.
int LargestStep(std::span<const std::int16_t> stereo, std::size_t from, std::size_t to) {
  int largest = 0;
  to = std::min(to, stereo.size() / 2);
  for (std::size_t f = std::max<std::size_t>(from, 1); f < to; ++f) {
    for (std::size_t side = 0; side < 2; ++side) {
      largest = std::max(largest, std::abs(stereo[2 * f + side] - stereo[2 * (f - 1) + side]));
    }
  }
  return largest;
}

bool SilentFrames(std::span<const std::int16_t> stereo, std::size_t from, std::size_t to) {
  to = std::min(to, stereo.size() / 2);
  for (std::size_t i = 2 * from; i < 2 * to; ++i) {
    if (stereo[i] != 0) return false;
  }
  return true;
}

// A machine on virtual time with the card, the driver, DOS, BRIO and the package's
// drive C: (with extra tunes in C:\TUNES), and everything the card played.
class MusicEdges : public ::testing::Test {
 protected:
  MusicEdges() {
    WriteTune("SINE.MOD", ChordTune(Wave::kSine));
    WriteTune("SAW.MOD", ChordTune(Wave::kSaw));
    sink = card.AddSink([this](std::span<const std::int16_t> s) {
      samples.insert(samples.end(), s.begin(), s.end());
    });
    shell.set_echo(false);
  }

  void WriteTune(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(folder.path() / "TUNES" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::size_t FramesSoFar() const { return samples.size() / 2; }
  void Play(double seconds) {
    machine.AdvanceTo(machine.clock().Now() +
                      static_cast<Ticks>(seconds * static_cast<double>(timing::kDotClockHz)));
  }

  // The driver without BRIO: an image in a block of its own, called directly.
  std::uint16_t LoadImage() {
    const auto image = image::BuildDriverImage();
    const auto block = dos.arena().Allocate(static_cast<std::uint16_t>((image.size() + 15) / 16),
                                            Dos::kSystemPsp);
    EXPECT_TRUE(block.ok());
    machine.memory().Write(Memory::Linear(block.segment, 0), image);
    return block.segment;
  }
  bool Call(std::uint16_t image, std::uint16_t function, Registers r = {}) {
    r.bx = function;
    machine.FarCall(FarPtr{0, image}, r);
    return !r.carry;
  }
  // Puts `dos_name` in a block of its own, initialises the image for the card at 220h
  // and asks it to load that tune; whether the load went through (false too when the
  // init failed, which is a test failure of its own).
  bool InitAndLoad(std::uint16_t image, const std::string& dos_name) {
    const auto paragraphs = static_cast<std::uint16_t>(std::max<std::size_t>(8, dos_name.size() / 16 + 1));
    const auto name_block = dos.arena().Allocate(paragraphs, Dos::kSystemPsp);
    std::vector<std::uint8_t> text(dos_name.begin(), dos_name.end());
    text.push_back(0);
    machine.memory().Write(Memory::Linear(name_block.segment, 0), text);
    Registers init;
    init.dx = 0x220;
    if (!Call(image, sound_abi::kInit, init)) {
      ADD_FAILURE() << "init failed";
      return false;
    }
    Registers load;
    load.cx = name_block.segment;
    load.dx = 0;
    return Call(image, sound_abi::kLoadTune, load);
  }
  void StartTune(std::uint16_t image, const std::string& dos_name) {
    ASSERT_TRUE(InitAndLoad(image, dos_name));
    ASSERT_TRUE(Call(image, sound_abi::kStartPlayback));
  }
  void SetPans(std::uint16_t image, std::array<std::uint8_t, 4> pans) {
    for (int i = 0; i < 4; ++i) {
      const FarPtr record = sound_abi::ChannelRecord(FarPtr{image::offset::kChannelRecords, image}, i);
      machine.memory().Write8(record + sound_abi::kRecordPan, pans[static_cast<std::size_t>(i)]);
      machine.memory().Write8(record + sound_abi::kRecordLevel, 100);
    }
  }

  // The package's drive C: copied into `drive_c`, mounted.
  static package::RigOptions OverFolder(const fs::path& drive_c) {
    fs::copy(fs::path(kDriveC), drive_c, fs::copy_options::recursive);
    package::RigOptions options;
    options.drives = {{'C', drive_c}};
    return options;
  }

  test::ScratchFolder folder;
  std::vector<std::int16_t> samples;
  package::Rig rig{OverFolder(folder.path())};
  Machine& machine = rig.machine();
  Dos& dos = rig.dos();
  VirtualGus& card = *rig.card();
  SoundDriver& driver = rig.driver();
  Shell& shell = rig.shell();
  Registration sink;
};

TEST_F(MusicEdges, StopShutDownAndANewInitFadeTheMusicOutInsteadOfCuttingIt) {
  struct Case {
    const char* label;
    std::uint16_t function;
  };
  for (const Case c : {Case{"stop", sound_abi::kStopPlayback}, Case{"shut down", sound_abi::kShutDown},
                       Case{"init again", sound_abi::kInit}}) {
    SCOPED_TRACE(c.label);
    const auto image = LoadImage();
    StartTune(image, "C:\\TUNES\\SINE.MOD");
    const auto start = FramesSoFar();
    Play(0.3);
    const auto boundary = FramesSoFar();
    const int own = LargestStep(samples, start + 10 * kFramesPerMs, boundary);
    if (c.function == sound_abi::kInit) {
      // Reading the tune changed the image's transfer buffer; a program initialising
      // the driver again copies the image afresh, as a damaged one fails the init.
      machine.memory().Write(Memory::Linear(image, 0), image::BuildDriverImage());
    }
    Registers r;
    r.dx = 0x220;
    ASSERT_TRUE(Call(image, c.function, r));
    Play(0.05);
    ASSERT_GT(own, 0);
    EXPECT_FALSE(SilentFrames(samples, boundary, boundary + kFramesPerMs)) << "not cut off";
    EXPECT_LT(LargestStep(samples, boundary - 1, boundary + 10 * kFramesPerMs), own);
    EXPECT_TRUE(SilentFrames(samples, boundary + 6 * kFramesPerMs, FramesSoFar()));
    Call(image, sound_abi::kShutDown);
    samples.clear();
  }
}

TEST_F(MusicEdges, ASecondBrioStartReplacesTheTuneWithoutAClick) {
  shell.SetVariable("ORPHEA", "2511100,C:\\SOUND");
  ASSERT_EQ(shell.RunLine("BRIO C:\\TUNES\\SINE.MOD"), 0);
  Play(0.3);
  // The tune's own steps, from its first note on (four voices starting together).
  const int own = LargestStep(samples, 0, FramesSoFar());
  const auto boundary = FramesSoFar();
  ASSERT_EQ(shell.RunLine("BRIO C:\\TUNES\\SINE.MOD"), 0);
  Play(0.3);
  const int new_own = LargestStep(samples, FramesSoFar() - 200 * kFramesPerMs, FramesSoFar());
  // For 5 ms the old tune fading out and the new one starting sound together: a step
  // there is no larger than the two tunes' own largest steps together (a cut of the
  // old tune would be as large as its level, about ten times that).
  EXPECT_LT(LargestStep(samples, boundary - 1, boundary + 10 * kFramesPerMs), own + new_own);

  // Started with a missing tune, BRIO removes itself: the music fades out too.
  const auto end = FramesSoFar();
  EXPECT_EQ(shell.RunLine("BRIO C:\\TUNES\\NOSUCH.MOD"), 1);
  Play(0.05);
  EXPECT_LT(LargestStep(samples, end - 1, end + 10 * kFramesPerMs), new_own);
  EXPECT_TRUE(SilentFrames(samples, end + 6 * kFramesPerMs, FramesSoFar()));
}

// A tune's DOS name may take all 127 characters a DOS path has; one more is refused.
TEST_F(MusicEdges, TuneNamesOfUpTo127CharactersLoad) {
  struct Case {
    std::size_t length;
    bool loads;
  };
  for (const Case c : {Case{127, true}, Case{128, false}}) {
    SCOPED_TRACE(c.length);
    const std::string host_name = std::string(c.length - 13, 'L') + ".MOD";  // after C:\TUNES\ .
    WriteTune(host_name, ChordTune(Wave::kSine));
    const std::string dos_name = "C:\\TUNES\\" + host_name;
    ASSERT_EQ(dos_name.size(), c.length);
    const auto image = LoadImage();
    EXPECT_EQ(InitAndLoad(image, dos_name), c.loads);
    Call(image, sound_abi::kShutDown);
  }
}

int Peak(std::span<const std::int16_t> stereo) {
  int peak = 0;
  for (auto s : stereo) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

TEST_F(MusicEdges, HardPansKeepTheirPeaksAtTheCardsMasterLevel) {
  // Four full-volume saw voices: two on each side when panned hard. Without headroom
  // their sum clips; at the card's level it keeps its shape, and is still loud.
  for (const std::array<std::uint8_t, 4> pans :
       {std::array<std::uint8_t, 4>{0, 15, 15, 0}, std::array<std::uint8_t, 4>{3, 12, 12, 3}}) {
    SCOPED_TRACE(static_cast<int>(pans[0]));
    const auto image = LoadImage();
    SetPans(image, pans);
    StartTune(image, "C:\\TUNES\\SAW.MOD");
    samples.clear();
    Play(2.0);
    const int peak = Peak(samples);
    EXPECT_LT(peak, 32767) << "clipped";
    EXPECT_GT(peak, 32767 / 2) << "far quieter than it needs to be";
    Call(image, sound_abi::kShutDown);
    Play(0.01);
  }
}

}  // namespace
}  // namespace demopack::driver

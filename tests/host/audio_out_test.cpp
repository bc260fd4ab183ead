#include "host/audio_out.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/session.h"
#include "frontend_support.h"
#include "testing/scoped_env.h"
#include "testing/wait_until.h"
#include "testing/wav_samples.h"

namespace demopack::host {
namespace {

using test::ScopedEnv;

// SDL's silent driver for a real-time run of the whole session.
struct ScopedEnvForRealTime {
  ScopedEnv driver{"SDL_AUDIODRIVER", "dummy"};
};

bool WaitUntil(const std::function<bool()>& done) { return test::WaitUntil(done, std::chrono::seconds(10)); }

class AudioOutTest : public ::testing::Test {
 protected:
  Machine machine;
  driver::VirtualGus card{machine, 0x220};
  frontend_test::ToneVoices tone;
  Registration voice = card.AddVoiceSource(&tone);

  // The machine makes `seconds` of sound (as a run does between its frames).
  void MakeSound(double seconds) {
    machine.AdvanceTo(machine.clock().Now() + static_cast<Ticks>(seconds * timing::kDotClockHz));
  }
};

TEST_F(AudioOutTest, TheDeviceTakesTheCardsSoundAsTheMachineMakesIt) {
  const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  AudioOut out(card, AudioOptions{.buffer_frames = 1024});
  ASSERT_TRUE(out.audible()) << out.error();
  EXPECT_GT(out.buffer_frames(), 0u);
  MakeSound(0.5);
  EXPECT_TRUE(WaitUntil([&] { return out.frames_played() >= 4096; }));
  // The device made none of it: everything it took, and what waits, is what the
  // machine's time made, and the card made no more.
  EXPECT_EQ(out.frames_played() + out.QueuedFrames(), 24'000u);
  std::lock_guard lock(machine.interrupt_lock());
  EXPECT_EQ(card.frames_produced(), 24'000u);
  EXPECT_EQ(tone.frames(), 24'000u);
}

// SDL's "disk" driver writes what reaches the device to a file: what a listener hears.
std::vector<std::int16_t> HeardThrough(Machine& machine, driver::VirtualGus& card,
                                       const AudioOptions& options,
                                       const std::function<void(AudioOut&)>& adjust = {}) {
  test::ScratchFolder folder;
  const auto file = folder.File("heard.raw");
  {
    const ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    const ScopedEnv path("SDL_DISKAUDIOFILE", file.string());
    const ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
    AudioOut out(card, options);
    EXPECT_TRUE(out.audible()) << out.error();
    if (adjust) adjust(out);
    machine.AdvanceTo(machine.clock().Now() + timing::kDotClockHz / 2);
    EXPECT_TRUE(WaitUntil([&] { return out.frames_played() >= 8192; }));
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::int16_t Peak(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (auto s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return static_cast<std::int16_t>(peak);
}

TEST_F(AudioOutTest, TheVolumeAndMuteShapeWhatReachesTheDevice) {
  const auto full = HeardThrough(machine, card, AudioOptions{});
  const auto half = HeardThrough(machine, card, AudioOptions{.volume_percent = 50});
  const auto muted = HeardThrough(machine, card, AudioOptions{.mute = true});
  const auto unmuted = HeardThrough(machine, card, AudioOptions{.mute = true},
                                    [](AudioOut& out) { out.SetMuted(false); });
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(Peak(full), 10'000);  // the tone's own peak
  EXPECT_EQ(Peak(half), 5'000);
  // Muted, the device still takes the card's sound (it plays on) and plays silence.
  EXPECT_FALSE(muted.empty());
  EXPECT_EQ(Peak(muted), 0);
  EXPECT_EQ(Peak(unmuted), 10'000);
}

TEST_F(AudioOutTest, WithoutAHostDeviceTheCardRendersOnTheMachineClock) {
  const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  std::uint64_t heard = 0;
  const auto sink = card.AddSink([&](std::span<const std::int16_t> s) { heard += s.size() / 2; });
  AudioOut out(card);
  EXPECT_FALSE(out.audible());
  EXPECT_FALSE(out.error().empty());
  MakeSound(1.0);
  EXPECT_EQ(heard, 48'000u);
  EXPECT_EQ(tone.frames(), 48'000u);
  EXPECT_EQ(out.frames_played(), 0u);
  EXPECT_FALSE(out.HeardFrame());
}

// Numbers its sample frames from 1 (never silent): where each one lands says what
// became of it.
class CountingVoices : public driver::VoiceSource {
 public:
  void RenderVoices(std::span<std::int16_t> out) override {
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      out[i] = out[i + 1] = static_cast<std::int16_t>(next_++ % 30'000 + 1);
    }
  }

 private:
  std::uint64_t next_ = 0;
};

TEST_F(AudioOutTest, PausedTheDeviceTakesNothingAndGoesOnFromTheSameSample) {
  CountingVoices counting;
  voice = card.AddVoiceSource(&counting);
  test::ScratchFolder folder;
  const auto file = folder.File("heard.raw");
  std::vector<std::int16_t> made;
  const auto sink = card.AddSink([&](std::span<const std::int16_t> s) { made.insert(made.end(), s.begin(), s.end()); });
  {
    const ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    const ScopedEnv path("SDL_DISKAUDIOFILE", file.string());
    const ScopedEnv delay("SDL_DISKAUDIODELAY", "20");  // about the sound's own pace
    AudioOut out(card);
    ASSERT_TRUE(out.audible()) << out.error();
    MakeSound(0.5);
    ASSERT_TRUE(WaitUntil([&] { return out.frames_played() >= 4096; }));
    out.SetPaused(true);
    const auto at_pause = out.frames_played();
    // The block the device had when the pause came plays out; then nothing moves on.
    out.WaitForTheDevice(std::chrono::seconds(1));
    const auto heard_at_pause = out.HeardFrame();
    for (int block = 0; block < 4; ++block) out.WaitForTheDevice(std::chrono::seconds(1));
    EXPECT_EQ(out.frames_played(), at_pause);
    EXPECT_EQ(out.HeardFrame(), heard_at_pause);
    out.SetPaused(false);
    EXPECT_LT(at_pause, 24'000u);
    EXPECT_TRUE(WaitUntil([&] { return out.frames_played() == 24'000u; }));
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> heard(bytes.size() / 2);
  std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
  // Silence before the sound came, silence while paused, and between them the card's
  // sound, every sample of it in order.
  std::vector<std::int16_t> sound;
  std::copy_if(heard.begin(), heard.end(), std::back_inserter(sound), [](std::int16_t v) { return v != 0; });
  EXPECT_EQ(sound, made);
}

TEST_F(AudioOutTest, SoundThatComesTooLateIsAGapAndTheEndOfTheRunIsNone) {
  const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  AudioOut out(card, AudioOptions{.deferred_start = true});
  ASSERT_TRUE(out.audible()) << out.error();
  for (int block = 0; block < 3; ++block) out.WaitForTheDevice(std::chrono::seconds(1));
  EXPECT_EQ(out.gaps().count, 0u) << "before the start, silence is no gap";
  out.Start();
  out.SetPaused(true);  // the sound made whole before the device takes any
  MakeSound(0.2);
  out.SetPaused(false);
  // The machine stands still (a stalled host): the device plays what there is, then
  // a gap, counted once however many blocks it lasts.
  ASSERT_TRUE(WaitUntil([&] { return out.gaps().count == 1 && out.gaps().frames >= 2048; }));
  EXPECT_EQ(out.frames_played(), 9'600u);
  out.SetPaused(true);
  MakeSound(0.2);
  out.SetPaused(false);
  ASSERT_TRUE(WaitUntil([&] { return out.frames_played() == 19'200u; }));
  out.Finishing();
  for (int block = 0; block < 3; ++block) out.WaitForTheDevice(std::chrono::seconds(1));
  EXPECT_EQ(out.gaps().count, 2u) << "the second stretch ran dry too, the end of the run did not";
}

TEST(AudioVolume, ScalesSamplesAndIsClamped) {
  struct Case {
    int percent;
    std::vector<std::int16_t> in, out;
  };
  const Case cases[] = {
      {100, {32767, -32768, 5}, {32767, -32768, 5}},
      {50, {32767, -32768, 5}, {16383, -16384, 2}},
      {0, {32767, -32768, 5}, {0, 0, 0}},
      {150, {1000, -1000}, {1000, -1000}},  // above 100: full volume, never louder
      {-20, {1000, -1000}, {0, 0}},
  };
  for (const auto& c : cases) {
    auto samples = c.in;
    ApplyVolume(samples, c.percent);
    EXPECT_EQ(samples, c.out) << c.percent;
  }
}

TEST(AudioVolume, StepsLandOnTensAndStayInRange) {
  struct Case {
    int from, steps, to;
  };
  const Case cases[] = {{100, -1, 90}, {100, 1, 100}, {75, 1, 80}, {75, -1, 70},
                        {0, -1, 0},    {5, -1, 0},    {0, 1, 10},  {40, -2, 20}};
  Machine machine;
  driver::VirtualGus card(machine, 0x220);
  const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  AudioOut out(card, AudioOptions{.mute = true});
  for (const auto& c : cases) {
    out.SetVolume(c.from);
    EXPECT_EQ(out.StepVolume(c.steps), c.to) << c.from << " by " << c.steps;
    EXPECT_EQ(out.volume(), c.to);
  }
  out.SetVolume(140);
  EXPECT_EQ(out.volume(), 100);
  out.SetVolume(-3);
  EXPECT_EQ(out.volume(), 0);
}

}  // namespace
}  // namespace demopack::host

namespace demopack::app {
namespace {

TEST(RealTimeWav, StartsWithTheFirstFrameAndLastsAsLongAsTheFramesShown) {
  const host::ScopedEnvForRealTime audio_driver;
  frontend_test::ScratchFolder folder;
  RunOptions options;
  options.headless = true;
  options.realtime = true;
  options.wav_path = folder.File("run.wav").string();
  options.capture_path = folder.File("run.cap").string();
  options.commands = {"SET ORPHEA=2511100,C:\\SOUND", "BRIO C:\\TUNES\\DEMO.MOD", "HOLD 1"};
  ASSERT_EQ(app::Run(options), 0);
  constexpr std::uintmax_t kCaptureFrameBytes = 768 + 64'000;
  constexpr std::uintmax_t kWavHeaderBytes = 44;
  const auto frames = std::filesystem::file_size(options.capture_path) / kCaptureFrameBytes;
  const auto wav_frames = (std::filesystem::file_size(options.wav_path) - kWavHeaderBytes) / 4;
  ASSERT_GE(frames, 70u);
  // frames x 1796/125875 s at 48,000 Hz, within one device buffer (and the capture's
  // closing frame).
  const double expected = static_cast<double>(frames) * 48'000.0 * 1796.0 / 125875.0;
  EXPECT_NEAR(static_cast<double>(wav_frames), expected, 1024.0 + 48'000.0 * 1796.0 / 125875.0);
}

using test::WavSamples;

// A tune started again some 14 s into a real-time run, with SDL's disk driver at about
// 0.85 x real time, is in the WAV file at the machine time it started, within a frame
// and a device block (the old clocks had it 0.3 s early by then). On real time the programs' own work
// takes machine time too, so the start lies between the shell's echo of the BRIO line
// and of the next; on virtual time both are at its tick.
struct EchoTimes {
  Machine* machine = nullptr;
  std::vector<std::pair<std::string, Ticks>> lines;
};

std::vector<std::int16_t> RunForWav(RunOptions options, const std::string& wav, EchoTimes& echoes) {
  options.wav_path = wav;
  options.console_out = [&echoes](std::string_view text) {
    if (echoes.machine != nullptr) echoes.lines.emplace_back(std::string(text), echoes.machine->clock().Now());
  };
  EXPECT_EQ(app::Run(options, [&echoes](Session& session) { echoes.machine = &session.machine(); }), 0);
  echoes.machine = nullptr;
  return WavSamples(wav);
}

// The tick at which the shell echoed the n-th line containing `words`.
std::optional<Ticks> EchoOf(const EchoTimes& echoes, std::string_view words, int n) {
  for (const auto& [text, at] : echoes.lines) {
    if (text.find(words) != std::string::npos && --n == 0) return at;
  }
  return std::nullopt;
}

TEST(RealTimeWav, HoldsATuneChangeAtItsMachineTimeWhateverTheDevicesPace) {
  frontend_test::ScratchFolder folder;
  RunOptions options;
  options.headless = true;
  options.commands = {"SET ORPHEA=2511100,C:\\SOUND", "BRIO C:\\TUNES\\DEMO.MOD", "HOLD 14",
                      "BRIO C:\\TUNES\\DEMO.MOD", "HOLD 2"};
  EchoTimes on_virtual_echoes;
  const auto on_virtual = RunForWav(options, folder.File("virtual.wav").string(), on_virtual_echoes);
  const auto virtual_change = EchoOf(on_virtual_echoes, "HOLD 2", 1);
  ASSERT_TRUE(virtual_change);
  EXPECT_EQ(EchoOf(on_virtual_echoes, "BRIO", 2), virtual_change);

  const host::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const host::ScopedEnv path("SDL_DISKAUDIOFILE", "/dev/null");
  const host::ScopedEnv delay("SDL_DISKAUDIODELAY", "25");
  options.realtime = true;
  EchoTimes echoes;
  const auto on_real_time = RunForWav(options, folder.File("realtime.wav").string(), echoes);
  const auto brio_echo = EchoOf(echoes, "BRIO", 2);
  const auto next_echo = EchoOf(echoes, "HOLD 2", 1);
  ASSERT_TRUE(brio_echo && next_echo);

  // Where the new tune begins in the real-time file: a stretch of it half a second in,
  // found by its samples, which are the virtual run's.
  constexpr std::size_t kWindow = 2 * 4096;
  const auto virtual_start = static_cast<long>(driver::SampleFramesAt(*virtual_change));
  const auto at = 2 * (virtual_start + 24'000);
  ASSERT_GT(on_virtual.size(), static_cast<std::size_t>(at) + kWindow);
  std::optional<long> start;
  for (long d = -48'000; d <= 48'000 && !start; ++d) {
    const auto from = at + 2 * d;
    if (from < 0 || static_cast<std::size_t>(from) + kWindow > on_real_time.size()) continue;
    if (std::equal(on_virtual.begin() + at, on_virtual.begin() + at + static_cast<long>(kWindow),
                   on_real_time.begin() + from)) {
      start = virtual_start + d;
    }
  }
  ASSERT_TRUE(start) << "the new tune is not within a second of its time";
  // A change reaches the sound with the device's next block, rendered at the tick of
  // the block's middle: within half a block when the device pulls evenly. SDL's disk
  // driver on a busy host pulls unevenly (its sleeps run late), and then a block can
  // be placed up to a pull's lateness early; one frame and one block cover both.
  const double frame = 48'000.0 * timing::kFrameRateDen / timing::kFrameRateNum + 1024;
  const auto earliest = static_cast<double>(driver::SampleFramesAt(*brio_echo));
  const auto latest = static_cast<double>(driver::SampleFramesAt(*next_echo));
  EXPECT_GE(static_cast<double>(*start), earliest - frame);
  EXPECT_LE(static_cast<double>(*start), latest + frame)
      << "BRIO ran from frame " << earliest << " to " << latest;
}

}  // namespace
}  // namespace demopack::app

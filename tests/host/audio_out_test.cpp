#include "host/audio_out.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/session.h"
#include "frontend_support.h"
#include "testing/wav_samples.h"

namespace demopack::host {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = SDL_getenv(name)) old_ = old;
    SDL_setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      SDL_setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// SDL's silent driver for a real-time run of the whole session.
struct ScopedEnvForRealTime {
  ScopedEnv driver{"SDL_AUDIODRIVER", "dummy"};
};

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class AudioOutTest : public ::testing::Test {
 protected:
  Machine machine{Clock::Mode::kRealTime};
  driver::VirtualGus card{machine, 0x220, driver::VirtualGus::Timing::kPulled};
  frontend_test::ToneVoices tone;
  Registration voice = card.AddVoiceSource(&tone);

  std::uint64_t Produced() {
    std::lock_guard lock(machine.interrupt_lock());
    return card.frames_produced();
  }
};

TEST_F(AudioOutTest, TheDeviceCallbackPullsTheCardsSound) {
  const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  {
    AudioOut out(card, AudioOptions{.buffer_frames = 1024});
    ASSERT_TRUE(out.audible()) << out.error();
    EXPECT_GT(out.buffer_frames(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return out.frames_pulled() >= 4096; }));
  }
  // Closed: the callback has stopped and everything it pulled came from the card.
  EXPECT_EQ(tone.frames(), card.frames_produced());
  EXPECT_GE(tone.frames(), 4096u);
}

// SDL's "disk" driver writes what reaches the device to a file: what a listener hears.
std::vector<std::int16_t> HeardThrough(driver::VirtualGus& card, const AudioOptions& options,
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
    EXPECT_TRUE(WaitUntil([&] { return out.frames_pulled() >= 8192; }));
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
  const auto full = HeardThrough(card, AudioOptions{});
  const auto half = HeardThrough(card, AudioOptions{.volume_percent = 50});
  const auto muted = HeardThrough(card, AudioOptions{.mute = true});
  const auto unmuted =
      HeardThrough(card, AudioOptions{.mute = true}, [](AudioOut& out) { out.SetMuted(false); });
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(Peak(full), 10'000);  // the tone's own peak
  EXPECT_EQ(Peak(half), 5'000);
  // Muted, the card is still pulled (it plays on), and the device gets silence.
  EXPECT_FALSE(muted.empty());
  EXPECT_EQ(Peak(muted), 0);
  EXPECT_EQ(Peak(unmuted), 10'000);
}

TEST_F(AudioOutTest, WithoutAHostDeviceTheCardRendersOnTheMachineClock) {
  const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  Machine virtual_machine;
  driver::VirtualGus virtual_card(virtual_machine, 0x220);
  frontend_test::ToneVoices voices;
  const auto source = virtual_card.AddVoiceSource(&voices);
  std::uint64_t heard = 0;
  const auto sink =
      virtual_card.AddSink([&](std::span<const std::int16_t> s) { heard += s.size() / 2; });
  AudioOut out(virtual_card);
  EXPECT_FALSE(out.audible());
  EXPECT_FALSE(out.pulling());
  EXPECT_FALSE(out.error().empty());
  EXPECT_EQ(virtual_card.timing(), driver::VirtualGus::Timing::kMachineClock);
  EXPECT_FALSE(virtual_machine.clock().following());
  virtual_machine.AdvanceTo(timing::kDotClockHz);  // one second
  EXPECT_EQ(heard, 48'000u);
  EXPECT_EQ(voices.frames(), 48'000u);
  EXPECT_EQ(out.frames_pulled(), 0u);
}

TEST_F(AudioOutTest, PausedTheCardStandsStillAndGoesOnFromTheSameSample) {
  const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  AudioOut out(card);
  ASSERT_TRUE(out.pulling());
  ASSERT_TRUE(WaitUntil([&] { return Produced() > 0; }));
  out.SetPaused(true);  // returns once no callback runs
  const auto frozen = Produced();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several device buffers
  EXPECT_EQ(Produced(), frozen);
  out.SetPaused(false);
  EXPECT_TRUE(WaitUntil([&] { return Produced() > frozen; }));
  // The tone went on from where it stood: nothing was rendered and thrown away.
  std::lock_guard lock(machine.interrupt_lock());
  EXPECT_EQ(tone.frames(), card.frames_produced());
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
  driver::VirtualGus card(machine, 0x220, driver::VirtualGus::Timing::kPulled);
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

// Silent until switched on, then a steady level: where the switch lands in a sound
// stream says when the card heard it.
class StepVoices : public driver::VoiceSource {
 public:
  void RenderVoices(std::span<std::int16_t> out) override {
    std::fill(out.begin(), out.end(), on.load() ? std::int16_t{1000} : std::int16_t{0});
  }
  std::atomic<bool> on{false};
};

std::optional<std::size_t> FirstLoudFrame(const std::vector<std::int16_t>& stereo) {
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    if (stereo[i] != 0) return i / 2;
  }
  return std::nullopt;
}

// SDL's disk driver at a pace that is not the machine's (SDL_DISKAUDIODELAY, in ms,
// against 21 ms of sound a pull): the clock follows it, so what it has written stays
// within a frame of the picture, a pause keeps them together, and a change the
// machine makes lands in the WAV sinks' sound at its tick.
class DiskDevicePace : public ::testing::TestWithParam<int> {};

TEST_P(DiskDevicePace, PictureAndSoundStayWithinAFrameThroughAPause) {
  constexpr std::uint64_t kFrames = 840;  // 12 s: the old drift was a frame in 3 s
  constexpr std::uint64_t kSettled = 70;
  constexpr std::uint64_t kPauseAt = 300;
  constexpr std::uint64_t kSwitchAt = 600;
  const double frame_samples = 48'000.0 * timing::kFrameRateDen / timing::kFrameRateNum;  // 684.9
  test::ScratchFolder folder;
  const auto file = folder.File("heard.raw");
  const ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const ScopedEnv path("SDL_DISKAUDIOFILE", file.string());
  const ScopedEnv delay("SDL_DISKAUDIODELAY", std::to_string(GetParam()));

  Machine machine{Clock::Mode::kRealTime};
  driver::VirtualGus card{machine, 0x220};
  StepVoices voices;
  const auto source = card.AddVoiceSource(&voices);
  std::vector<std::int16_t> wav;
  const auto sink = card.AddSink(
      [&](std::span<const std::int16_t> s) { wav.insert(wav.end(), s.begin(), s.end()); });
  Ticks switched_at = 0;
  std::vector<std::pair<Ticks, std::uint64_t>> written;  // frame tick, frames the device wrote
  std::uint64_t pulled_total = 0;
  double block = 0;
  {
    AudioOut out(card);
    ASSERT_TRUE(out.audible()) << out.error();
    EXPECT_EQ(card.timing(), driver::VirtualGus::Timing::kPulled);
    EXPECT_TRUE(machine.clock().following());
    std::atomic<std::uint64_t> frames_seen{0};
    std::atomic<std::uint64_t> resumed_at{kFrames};
    const auto observer = machine.AddFrameObserver([&](const FrameEvent& event) {
      frames_seen = event.number + 1;
      if (event.number == kSwitchAt) {
        voices.on = true;
        switched_at = event.at;
      }
      // A frame event the host ran late (a loaded machine) would see the device later
      // than its tick: only those on time are measured.
      const bool on_time = machine.clock().Now() - event.at < timing::kDotClockHz / 500;  // 2 ms
      // Going on after a pause the device starts a new block, up to one block ahead of
      // the clock, which closes the gap in a few tenths of a second.
      const bool settled =
          event.number >= kSettled && (event.number < kPauseAt || event.number > resumed_at + 35);
      if (settled && on_time) written.emplace_back(event.at, out.frames_pulled());
    });
    std::thread pauser([&] {  // as the window's pause key does it
      while (frames_seen < kPauseAt) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      out.SetPaused(true);
      machine.clock().Pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      out.SetPaused(false);
      machine.clock().Resume();
      resumed_at = frames_seen.load();
    });
    while (machine.frames_started() < kFrames) frontend_test::WaitNextFrame(machine);
    pauser.join();
    pulled_total = out.frames_pulled();
    block = out.buffer_frames();
  }
  card.CatchUpSinks(machine.frames_started() * timing::kTicksPerFrame);

  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> heard(bytes.size() / 2);
  std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
  // Paused, SDL writes silence without pulling: the file is what was pulled and that.
  ASSERT_GE(heard.size() / 2, pulled_total);
  const std::uint64_t paused_silence = heard.size() / 2 - pulled_total;
  EXPECT_LE(paused_silence, 48'000u / 2);

  // The switch, in the WAV sinks' sound: at its tick, within half a block when the
  // device pulls evenly, and a frame and a block when its sleeps run late.
  const auto in_wav = FirstLoudFrame(wav);
  const auto in_device = FirstLoudFrame(heard);
  ASSERT_TRUE(in_wav && in_device);
  const double due = static_cast<double>(driver::SampleFramesAt(switched_at));
  EXPECT_NEAR(static_cast<double>(*in_wav), due, frame_samples + block) << "delay " << GetParam();
  // The device's file is the same sound, from where the clock stood at its first pull
  // (the pause came before the switch).
  ASSERT_GE(*in_wav + paused_silence, *in_device);
  const std::uint64_t origin = *in_wav + paused_silence - *in_device;
  EXPECT_LT(origin, 48'000u / 2);
  // At every frame: what the device had written, against the frame's tick. It writes
  // a block at a time, so a frame sees it up to half a block either side, more when
  // the disk driver's sleeps run late on a busy host; over every second it is within
  // half a frame, and at no frame two blocks apart.
  double worst = 0;
  double worst_second = 0;
  double second_sum = 0;
  int second_frames = 0;
  ASSERT_GT(written.size(), (kFrames - kSettled) / 2);
  for (const auto& [at, frames] : written) {
    const double apart =
        static_cast<double>(origin + frames) - static_cast<double>(driver::SampleFramesAt(at));
    worst = std::max(worst, std::abs(apart));
    second_sum += apart;
    if (++second_frames == 70) {
      worst_second = std::max(worst_second, std::abs(second_sum / second_frames));
      second_sum = 0;
      second_frames = 0;
    }
  }
  EXPECT_LE(worst_second, frame_samples / 2) << "delay " << GetParam() << " ms";
  EXPECT_LE(worst, 2 * block) << "delay " << GetParam() << " ms";
  RecordProperty("worst_second_apart_frames", std::to_string(worst_second));
  RecordProperty("worst_apart_frames", std::to_string(worst));
}

// 25 ms: about 0.85 x the machine's pace; 18 ms: about 1.15 x.
INSTANTIATE_TEST_SUITE_P(SlowAndFast, DiskDevicePace, ::testing::Values(25, 18));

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
// and a device block (the old clocks had it 0.3 s early by then). On real time the programs' own
// work takes machine time too, so the start lies between the shell's echo of the BRIO line and of
// the next; on virtual time both are at its tick.
struct EchoTimes {
  Machine* machine = nullptr;
  std::vector<std::pair<std::string, Ticks>> lines;
};

std::vector<std::int16_t> RunForWav(RunOptions options, const std::string& wav, EchoTimes& echoes) {
  options.wav_path = wav;
  options.console_out = [&echoes](std::string_view text) {
    if (echoes.machine != nullptr)
      echoes.lines.emplace_back(std::string(text), echoes.machine->clock().Now());
  };
  EXPECT_EQ(app::Run(options, [&echoes](Session& session) { echoes.machine = &session.machine(); }),
            0);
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
  const auto on_virtual =
      RunForWav(options, folder.File("virtual.wav").string(), on_virtual_echoes);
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

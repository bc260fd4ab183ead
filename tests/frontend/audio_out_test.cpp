/*
 * Runs AudioOut against a virtual sound card, choosing SDL's audio driver through environment
 * variables: "dummy" for a silent device, "disk" to record the output, and an unknown name to make
 * opening fail. The variables must be set before AudioOut is built and are restored after it is
 * gone. Sound is pulled from the card on another thread, so tests poll for progress and take the
 * machine's interrupt lock to read counts while output is running. Volume arithmetic is also
 * checked directly, and the last test runs a whole session and compares the length of its WAV with
 * its capture.
 */
#include "host/audio_out.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/session.h"
#include "frontend_support.h"

namespace demopack::host {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Keeps the name as a pointer, so it must outlive this object, as string literals do. The old
  // value is copied before the variable is overwritten, since the pointer to it may not survive
  // that.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = SDL_getenv(name)) old_ = old;
    SDL_setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      SDL_setenv(name_, old_->c_str(), 1);
    } else {
      // A variable that was not set before has to be removed: setting it to an empty string would
      // leave it defined.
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

// Tests the condition before looking at the clock, then polls every 5 ms. After 10 seconds it
// returns false, so a stalled device fails the test and does not hang it.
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
  // Members are destroyed in reverse order, so the registration goes before the tone and the card
  // it connects, and the machine goes last. Keep this order when adding members.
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
    // The inner block ends the output before the counts are compared, which is why they can be
    // read there without the lock.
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
    // No delay between buffers, so the 8192 frames are written without waiting for real time.
    const ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
    AudioOut out(card, options);
    EXPECT_TRUE(out.audible()) << out.error();
    // The device is already open here, so some buffers may have gone out before the adjustment
    // takes effect.
    if (adjust) adjust(out);
    EXPECT_TRUE(WaitUntil([&] { return out.frames_pulled() >= 8192; }));
  }
  // Read only after the block above has closed the device, so that the file is complete.
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Gives 0 for an empty vector as well as for silence, so callers check separately that something
// was heard.
std::int16_t Peak(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (auto s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return static_cast<std::int16_t>(peak);
}

TEST_F(AudioOutTest, TheVolumeAndMuteShapeWhatReachesTheDevice) {
  const auto full = HeardThrough(card, AudioOptions{});
  const auto half = HeardThrough(card, AudioOptions{.volume_percent = 50});
  const auto muted = HeardThrough(card, AudioOptions{.mute = true});
  // Silence from before the unmute may lead the recording. Peak takes the maximum, so it does not
  // disturb the result.
  const auto unmuted = HeardThrough(card, AudioOptions{.mute = true},
                                    [](AudioOut& out) { out.SetMuted(false); });
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(Peak(full), 10'000);  // the tone's own peak
  EXPECT_EQ(Peak(half), 5'000);
  // Muted, the card is still pulled (it plays on), and the device gets silence.
  EXPECT_FALSE(muted.empty());
  EXPECT_EQ(Peak(muted), 0);
  EXPECT_EQ(Peak(unmuted), 10'000);
}

TEST_F(AudioOutTest, WithoutAHostDeviceAStandInKeepsPullingTheCard) {
  // SDL rejects an unknown driver name on every host, so the test does not depend on whether the
  // computer has sound hardware.
  const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  AudioOut out(card);
  EXPECT_FALSE(out.audible());
  EXPECT_FALSE(out.error().empty());
  EXPECT_TRUE(out.pulling());
  EXPECT_TRUE(WaitUntil([&] { return out.frames_pulled() >= 4096; }));
}

TEST_F(AudioOutTest, PausedTheCardStandsStillAndGoesOnFromTheSameSample) {
  const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  AudioOut out(card);
  ASSERT_TRUE(out.pulling());
  // Waits for the first frames, so that the pause stops a card that is running and not one that
  // has yet to start.
  ASSERT_TRUE(WaitUntil([&] { return Produced() > 0; }));
  out.SetPaused(true);  // returns once no callback runs
  const auto frozen = Produced();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several device buffers
  EXPECT_EQ(Produced(), frozen);
  out.SetPaused(false);
  EXPECT_TRUE(WaitUntil([&] { return Produced() > frozen; }));
  // The tone went on from where it stood: nothing was rendered and thrown away.
  std::lock_guard lock(machine.interrupt_lock());
  // Output is running again, so both counts are read under one hold of the lock. Otherwise a
  // callback could render between the two reads.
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
    // Works in place, hence the copy. At 50 percent 32767 gives 16383 and 5 gives 2: the half is
    // dropped.
    ApplyVolume(samples, c.percent);
    EXPECT_EQ(samples, c.out) << c.percent;
  }
}

TEST(AudioVolume, StepsLandOnTensAndStayInRange) {
  struct Case {
    int from, steps, to;
  };
  // A step from between two tens goes to the next ten in its direction: 75 goes up to 80, not 85,
  // and down to 70, not 65.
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
  // A capture frame is 256 palette entries of 3 bytes and 320 x 200 pixels of one byte, 64,768
  // bytes in all.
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

}  // namespace
}  // namespace demopack::app

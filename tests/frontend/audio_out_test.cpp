#include "host/audio_out.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "frontend_support.h"

namespace demopack::host {
namespace {

TEST(AudioOut, TheDeviceCallbackPullsTheCardsSound) {
  if (SDL_getenv("SDL_AUDIODRIVER") == nullptr) SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
  Machine machine(Clock::Mode::kRealTime);
  driver::VirtualGus card(machine, 0x220, driver::VirtualGus::Timing::kPulled);
  frontend_test::ToneVoices tone;
  card.SetVoiceSource(&tone);
  {
    AudioOut out(card, AudioOptions{.buffer_frames = 1024});
    ASSERT_TRUE(out.playing()) << out.error();
    EXPECT_GT(out.buffer_frames(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.frames_pulled() < 4096 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(out.frames_pulled(), 4096u);
  }
  // Closed: the callback has stopped and everything it pulled came from the card.
  EXPECT_EQ(tone.frames(), card.frames_produced());
  EXPECT_GE(tone.frames(), 4096u);
}

TEST(AudioOut, MutedOpensNoDeviceAndPullsNothing) {
  Machine machine(Clock::Mode::kRealTime);
  driver::VirtualGus card(machine, 0x220, driver::VirtualGus::Timing::kPulled);
  frontend_test::ToneVoices tone;
  card.SetVoiceSource(&tone);
  AudioOut out(card, AudioOptions{.mute = true});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(out.playing());
  EXPECT_TRUE(out.error().empty());
  EXPECT_EQ(tone.calls(), 0u);
}

TEST(AudioOut, VolumeScalesSamplesAndIsClamped) {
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
  Machine machine;
  driver::VirtualGus card(machine, 0x220, driver::VirtualGus::Timing::kPulled);
  AudioOut out(card, AudioOptions{.mute = true, .volume_percent = 140});
  EXPECT_EQ(out.volume(), 100);
  out.SetVolume(-3);
  EXPECT_EQ(out.volume(), 0);
}

}  // namespace
}  // namespace demopack::host

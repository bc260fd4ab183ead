/*
 * Runs small programs on a real-time machine through Window::Run and checks the status it returns,
 * its frame and key counts and the machine's state. Apart from the delayed quit, input is pushed
 * into SDL's event queue after the window is built and before Run, so it is already waiting when
 * the run starts. The last test needs no window and checks the key mapping alone.
 */
#include "host/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "frontend_support.h"
#include "screen/screen.h"

namespace demopack::host {
namespace {

// The tests run with SDL_VIDEODRIVER=dummy: a window without a display.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL reads the variable when its video starts, so it is set before a test body builds a
    // window. A driver already chosen in the environment is kept.
    if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
  }

  static void PushKeyDown(SDL_Keycode key, std::uint16_t mod = KMOD_NONE, bool repeat = false) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // value on error. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
  static void PushQuit() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
};

TEST_F(WindowTest, ADisplayIsAvailableThroughTheDummyDriver) {
  EXPECT_TRUE(DisplayAvailable());
}

TEST_F(WindowTest, PresentsTheChangingFramesAndReturnsTheRunsStatus) {
  Machine machine(Clock::Mode::kRealTime);
  Window window;
  const int status = window.Run(machine, [&] { return frontend_test::BarShow(machine, 30); });
  EXPECT_EQ(status, 7);
  EXPECT_GE(window.stats().frames_seen, 30u);
  // Every frame of the show differs from the one before; the window may skip frames
  // that arrive while it is busy, but shows a good share of them and never more.
  EXPECT_GE(window.stats().frames_presented, 5u);
  EXPECT_LE(window.stats().frames_presented, window.stats().frames_seen);
}

TEST_F(WindowTest, AStillPictureIsPresentedOnce) {
  Machine machine(Clock::Mode::kRealTime);
  Window window;
  window.Run(machine, [&] {
    screen::SetMode13h(machine);
    // The picture is complete before the first wait, so the frames that follow look alike and one
    // presentation covers them.
    screen::FillScreen(machine, 40);
    for (int f = 0; f < 20; ++f) frontend_test::WaitNextFrame(machine);
    return 0;
  });
  EXPECT_GE(window.stats().frames_seen, 20u);
  EXPECT_EQ(window.stats().frames_presented, 1u);
}

TEST_F(WindowTest, KeyPressesReachTheMachinesKeyboard) {
  Machine machine(Clock::Mode::kRealTime);
  Window window;
  PushKeyDown(SDLK_a, KMOD_NONE, /*repeat=*/true);  // auto-repeat: not a new press
  PushKeyDown(SDLK_a);
  PushKeyDown(SDLK_z, KMOD_LSHIFT);
  PushKeyDown(SDLK_7);
  PushKeyDown(SDLK_SPACE);
  PushKeyDown(SDLK_F5);  // no machine key
  PushKeyDown(SDLK_RETURN);
  std::vector<std::uint16_t> keys;
  const int status = window.Run(machine, [&] {
    // Seven presses are pushed, but the repeat and F5 are dropped, which leaves five; a sixth
    // WaitKey would find no key.
    for (int i = 0; i < 5; ++i) keys.push_back(machine.WaitKey());
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The high byte is the scan code and the low byte the character: 0x1E61 is scan code 1E with
  // 'a', and 0x2C5A is 2C with the shifted 'Z'.
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x1E61, 0x2C5A, 0x0837, 0x3920, 0x1C0D}));
  EXPECT_EQ(window.stats().keys_sent, 5u);
}

TEST_F(WindowTest, QuitStopsTheMachineAndTheRunEndsWithStatus0) {
  Machine machine(Clock::Mode::kRealTime);
  Window window;
  std::atomic<bool> unwound{false};
  // Run occupies the calling thread until the program ends, so the quit has to come from another
  // one; the delay gives the show time to start.
  std::thread quitter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
  });
  const auto start = std::chrono::steady_clock::now();
  const int status = window.Run(machine, [&] {
    // The destructor sets the flag as the program's stack unwinds, which shows that stopping ends
    // the program properly instead of abandoning it in mid-frame.
    struct Unwind {
      std::atomic<bool>& flag;
      ~Unwind() { flag = true; }
    } guard{unwound};
    // At about 70 frames a second this would take almost 24 minutes, against the five seconds
    // allowed below.
    frontend_test::BarShow(machine, 100'000);  // far longer than the test waits
    return 5;
  });
  // A std::thread still joinable when destroyed ends the process, so the join comes before the
  // checks.
  quitter.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(unwound);
  EXPECT_TRUE(machine.stop_requested());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(WindowTest, EscapeStopsAProgramWaitingForAKey) {
  Machine machine(Clock::Mode::kRealTime);
  Window window;
  PushKeyDown(SDLK_ESCAPE);
  // No other key is queued, so only the stop can end this wait. Escape must not be counted as a
  // key sent either.
  const int status = window.Run(machine, [&] { return machine.WaitKey(); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(window.stats().keys_sent, 0u);
}

TEST_F(WindowTest, AltEnterTogglesFullScreenAndIsNoKeyForTheMachine) {
  Machine machine(Clock::Mode::kRealTime);
  Window window;
  EXPECT_FALSE(window.fullscreen());
  PushKeyDown(SDLK_RETURN, KMOD_LALT);
  // Gives WaitKey something to return. Had Alt+Enter reached the machine, its 0x1C0D would come
  // first instead of 0x3062 for 'b'.
  PushKeyDown(SDLK_b);
  std::uint16_t key = 0;
  window.Run(machine, [&] {
    key = machine.WaitKey();
    return 0;
  });
  EXPECT_EQ(key, 0x3062);
  EXPECT_TRUE(window.fullscreen());
  window.ToggleFullscreen();
  EXPECT_FALSE(window.fullscreen());
}

TEST_F(WindowTest, AFailureOnTheMachineThreadComesBackToTheCaller) {
  Machine machine(Clock::Mode::kRealTime);
  Window window;
  // The body only throws, so without the explicit int the lambda's return type would be void.
  EXPECT_THROW(window.Run(machine, []() -> int { throw MachineFault("no code at 1234:0000"); }),
               MachineFault);
}

TEST(MachineKeys, FollowThePcScanCodes) {
  struct Case {
    SDL_Keycode key;
    std::uint16_t mod;
    std::optional<std::uint16_t> machine_key;
  };
  // Shift and Caps Lock cancel out: x with Caps Lock gives 'X' (58), with both 'x' (78), under the
  // same scan code 2D. The digit 0 follows 9 in scan codes, 0B after 0A, as on the keyboard's top
  // row.
  const Case cases[] = {
      {SDLK_a, KMOD_NONE, 0x1E61},
      {SDLK_q, KMOD_NONE, 0x1071},
      {SDLK_m, KMOD_NONE, 0x326D},
      {SDLK_p, KMOD_RSHIFT, 0x1950},
      {SDLK_x, KMOD_CAPS, 0x2D58},
      {SDLK_x, KMOD_CAPS | KMOD_SHIFT, 0x2D78},
      {SDLK_1, KMOD_NONE, 0x0231},
      {SDLK_9, KMOD_NONE, 0x0A39},
      {SDLK_0, KMOD_NONE, 0x0B30},
      {SDLK_RETURN, KMOD_NONE, 0x1C0D},
      {SDLK_KP_ENTER, KMOD_NONE, 0x1C0D},
      {SDLK_SPACE, KMOD_NONE, 0x3920},
      {SDLK_ESCAPE, KMOD_NONE, std::nullopt},
      {SDLK_F1, KMOD_NONE, std::nullopt},
      {SDLK_LEFT, KMOD_NONE, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MachineKeyFor(c.key, c.mod), c.machine_key) << SDL_GetKeyName(c.key);
  }
}

}  // namespace
}  // namespace demopack::host

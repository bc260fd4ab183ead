#include "host/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "frontend_support.h"
#include "host/audio_out.h"
#include "host/png_writer.h"
#include "package/run_inputs.h"
#include "screen/screen.h"
#include "shell/program_table.h"
#include "shell/shell.h"
#include "testing/wait_until.h"

namespace demopack::host {
namespace {

// The tests run with SDL_VIDEODRIVER=dummy: a window without a display.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_getenv("SDL_AUDIODRIVER") == nullptr) SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
  }

  // SDL's event queue takes events from any thread: the machine thread of a test
  // presses keys at the moment the test needs them.
  static void PushKeyDown(SDL_Keycode key, std::uint16_t mod = KMOD_NONE, bool repeat = false) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
  static void PushQuit() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  // Mode 13h filled with one colour; the machine shows it from the next frame on.
  static void StillPicture(Machine& machine, std::uint8_t colour) {
    screen::SetMode13h(machine);
    screen::FillScreen(machine, colour);
    frontend_test::WaitNextFrame(machine);
    frontend_test::WaitNextFrame(machine);
  }

  // Waits on the machine thread (in host time, the machine clock may stand still).
  static bool WaitUntil(const std::function<bool()>& done) {
    return test::WaitUntil(done, std::chrono::seconds(10));
  }
};

// A program of the test: a name and what it does.
class ScriptedProgramForWindow : public Program {
 public:
  using Body = std::function<void(Machine&, std::uint16_t)>;
  ScriptedProgramForWindow(std::string name, Body body)
      : name_(std::move(name)), body_(std::move(body)) {}
  std::string_view Name() const override { return name_; }
  std::string_view Summary() const override { return "test program"; }
  void Main(Machine& m, std::uint16_t psp) override { body_(m, psp); }

 private:
  std::string name_;
  Body body_;
};

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(WindowTest, PresentsTheChangingFramesAndReturnsTheRunsStatus) {
  Machine machine;
  Window window;
  const int status = window.Run(machine, [&] { return frontend_test::BarShow(machine, 30); });
  EXPECT_EQ(status, 7);
  EXPECT_GE(window.stats().frames_seen, 30u);
  // Every frame of the show differs from the one before; the window may skip frames
  // that arrive while it is busy, but never shows more than there were.
  EXPECT_GE(window.stats().frames_presented, 1u);
  EXPECT_LE(window.stats().frames_presented, window.stats().frames_seen);
  EXPECT_EQ(window.shown(), display::RenderDisplay(machine));
}

TEST_F(WindowTest, AStillPictureIsShownAndNotPresentedAgain) {
  Machine machine;
  Window window;
  window.Run(machine, [&] {
    StillPicture(machine, 40);
    for (int f = 0; f < 20; ++f) frontend_test::WaitNextFrame(machine);
    return 0;
  });
  EXPECT_GE(window.stats().frames_seen, 20u);
  EXPECT_EQ(window.shown(), display::RenderDisplay(machine));
  EXPECT_EQ(window.shown().pixels.front(), 40);
  // At most the three pictures the machine ever showed (the text screen, the black
  // mode 13h screen, the filled one), however the frames fell: twenty frames of the
  // same picture are not presented twenty times.
  EXPECT_LE(window.stats().frames_presented, 3u);
}

TEST_F(WindowTest, KeyPressesReachTheMachinesKeyboard) {
  Machine machine;
  Window window;
  PushKeyDown(SDLK_a, KMOD_NONE, /*repeat=*/true);  // auto-repeat: not a new press
  PushKeyDown(SDLK_a);
  PushKeyDown(SDLK_z, KMOD_LSHIFT);
  PushKeyDown(SDLK_7);
  PushKeyDown(SDLK_SPACE);
  PushKeyDown(SDLK_F5);
  PushKeyDown(SDLK_m);      // the window's: mute
  PushKeyDown(SDLK_MINUS);  // the window's: volume down
  PushKeyDown(SDLK_SLASH, KMOD_LSHIFT);
  PushKeyDown(SDLK_BACKSPACE);
  PushKeyDown(SDLK_LEFT);
  PushKeyDown(SDLK_RETURN);
  const std::vector<std::uint16_t> expected{0x1E61, 0x2C5A, 0x0837, 0x3920, 0x3F00,
                                            0x353F, 0x0E08, 0x4B00, 0x1C0D};
  std::vector<std::uint16_t> keys;
  const int status = window.Run(machine, [&] {
    for (std::size_t i = 0; i < expected.size(); ++i) keys.push_back(machine.WaitKey());
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(window.stats().keys_sent, expected.size());
}

TEST_F(WindowTest, QuitStopsTheMachineAndTheRunEndsWithStatus0) {
  Machine machine;
  Window window;
  std::atomic<bool> unwound{false};
  const int status = window.Run(machine, [&] {
    struct Unwind {
      std::atomic<bool>& flag;
      ~Unwind() { flag = true; }
    } guard{unwound};
    frontend_test::WaitNextFrame(machine);
    PushQuit();
    frontend_test::BarShow(machine, 100'000);  // far longer than any test runs
    return 5;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(unwound);
  EXPECT_TRUE(machine.stop_requested());
}

TEST_F(WindowTest, EscapeStopsAProgramWaitingForAKey) {
  Machine machine;
  Window window;
  PushKeyDown(SDLK_ESCAPE);
  const int status = window.Run(machine, [&] { return machine.WaitKey(); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(window.stats().keys_sent, 0u);
}

TEST_F(WindowTest, AltEnterTogglesFullScreenAndIsNoKeyForTheMachine) {
  Machine machine;
  Window window;
  EXPECT_FALSE(window.fullscreen());
  PushKeyDown(SDLK_RETURN, KMOD_LALT);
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
  Machine machine;
  Window window;
  EXPECT_THROW(window.Run(machine, []() -> int { throw MachineFault("no code at 1234:0000"); }),
               MachineFault);
}

// Paused, the machine stands at a frame event: no frame, no sound taken by the device,
// the picture held; resumed, it goes on. Every pause, not only the first.
TEST_F(WindowTest, EachPauseHoldsTheMachineItsPictureAndItsSound) {
  Machine machine;
  driver::VirtualGus card(machine, 0x220);
  frontend_test::ToneVoices tone;
  const auto voice = card.AddVoiceSource(&tone);
  Window window;  // before the audio device, as a run does
  AudioOut audio(card);
  ASSERT_TRUE(audio.audible()) << audio.error();
  window.ControlAudio(&audio);
  std::atomic<std::uint64_t> frames{0};
  const auto counter = machine.AddFrameObserver([&](const FrameEvent& event) { frames = event.number + 1; });
  std::atomic<bool> user_done{false};
  bool ok = true;
  std::vector<bool> held;
  std::thread user([&] {
    for (int pause = 0; pause < 2 && ok; ++pause) {
      const std::uint64_t from = frames;
      ok = WaitUntil([&] { return frames >= from + 10 && audio.frames_played() > 0; });
      PushKeyDown(pause == 0 ? SDLK_p : SDLK_PAUSE);
      ok = ok && WaitUntil([&] { return window.paused() && window.shown_frame() == frames; });
      const std::uint64_t at = frames;
      const auto played = audio.frames_played();
      for (int block = 0; block < 5; ++block) audio.WaitForTheDevice(std::chrono::seconds(1));
      held.push_back(frames == at && audio.frames_played() == played && window.shown_frame() == at);
      PushKeyDown(SDLK_p);
      ok = ok && WaitUntil([&] { return !window.paused() && frames > at; });
    }
    user_done = true;
  });
  const int status = window.Run(machine, [&] {
    while (!user_done) frontend_test::BarShow(machine, 10);
    return 0;
  });
  user.join();
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(held, (std::vector<bool>{true, true}));
  EXPECT_FALSE(window.paused());
  EXPECT_FALSE(audio.paused());
}

TEST_F(WindowTest, KeysPressedWhileThePictureIsPausedNeverReachTheMachine) {
  Machine machine;
  Window window;
  std::uint16_t first_key = 0;
  const int status = window.Run(machine, [&] {
    frontend_test::WaitNextFrame(machine);
    PushKeyDown(SDLK_p);  // pause
    PushKeyDown(SDLK_a);
    PushKeyDown(SDLK_SPACE);
    PushKeyDown(SDLK_p);  // resume
    PushKeyDown(SDLK_b);
    first_key = machine.WaitKey();
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first_key, 0x3062);  // b: the keys of the pause are gone
  EXPECT_EQ(window.stats().keys_sent, 1u);
  EXPECT_FALSE(window.paused());
}

// Paused, the step key lets the machine on to its next frame event and no further, and
// the window shows that frame; running, the key is the machine's. The machine stands
// paused at a frame event and leaves it only for a step or the resume, so the frame each
// step and the resume reached the machine at says how far every step went.
TEST_F(WindowTest, AStepWhilePausedGoesOnExactlyOneFrameAndShowsIt) {
  Machine machine;
  std::mutex told_mutex;
  std::vector<package::RunInput> told;
  WindowOptions options;
  options.input_listener = [&](const package::RunInput& input) {
    std::lock_guard lock(told_mutex);
    told.push_back(input);
  };
  Window window(options);
  std::atomic<std::uint64_t> frames{0};
  std::vector<std::uint32_t> drawn;  // per frame, the program's count of its frames
  const auto counter = machine.AddFrameObserver([&](const FrameEvent& event) {
    std::uint32_t count = 0;
    for (int byte = 3; byte >= 0; --byte) count = count << 8 | event.frame_buffer[static_cast<std::size_t>(byte)];
    drawn.push_back(count);
    frames = event.number + 1;
  });
  std::vector<std::uint64_t> after_step, shown_after_step;
  bool ok = true;
  std::uint64_t paused_at = 0;
  std::atomic<bool> done{false};
  std::thread keys([&] {
    ok = ok && WaitUntil([&] { return frames >= 5; });
    PushKeyDown(SDLK_p);
    ok = ok && WaitUntil([&] { return window.paused(); });
    paused_at = frames;  // the machine stands at the frame the pause took hold at
    for (std::uint64_t step = 1; step <= 3; ++step) {
      PushKeyDown(SDLK_PERIOD);
      ok = ok && WaitUntil([&] {
        return frames >= paused_at + step && window.shown_frame() >= paused_at + step;
      });
      after_step.push_back(frames);
      shown_after_step.push_back(window.shown_frame());
      ok = ok && window.paused();
    }
    PushKeyDown(SDLK_p);
    done = true;
  });
  // The program counts its frames in the picture's first four bytes, one more a frame,
  // for as long as the user's side needs.
  const int status = window.Run(machine, [&] {
    screen::SetMode13h(machine);
    for (std::uint32_t count = 1; !done; ++count) {
      machine.memory().Write32(vga::kFrameBase, count);
      frontend_test::WaitNextFrame(machine);
    }
    return 7;
  });
  keys.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(after_step, (std::vector<std::uint64_t>{paused_at + 1, paused_at + 2, paused_at + 3}));
  EXPECT_EQ(shown_after_step, after_step);
  EXPECT_EQ(window.stats().keys_sent, 0u);
  using package::InputKind;
  const std::vector<package::RunInput> expected{{paused_at, InputKind::kPause},
                                                {paused_at, InputKind::kStep},
                                                {paused_at + 1, InputKind::kStep},
                                                {paused_at + 2, InputKind::kStep},
                                                {paused_at + 3, InputKind::kResume}};
  EXPECT_EQ(package::InputLogText(told), package::InputLogText(expected));
  // Each step went on by one frame of the program.
  ASSERT_GE(drawn.size(), paused_at + 3);
  for (std::uint64_t f = paused_at; f < paused_at + 3; ++f) {
    EXPECT_EQ(drawn[f], drawn[f - 1] + 1) << "frame " << f + 1;
  }
}

// A run that goes quietly to a frame first: the window shows nothing before it.
TEST_F(WindowTest, FramesBeforeTheFirstShownOneAreNotShown) {
  Machine machine;
  WindowOptions options;
  options.first_frame_event = 6;  // frame 7
  Window window(options);
  std::uint64_t shown_at_frame_7 = 99;
  std::uint64_t events = 0;
  const auto watch = machine.AddFrameObserver([&](const FrameEvent& event) {
    if (event.number == 5) shown_at_frame_7 = window.shown_frame();  // just before frame 7
    ++events;
  });
  EXPECT_EQ(window.Run(machine, [&] { return frontend_test::BarShow(machine, 10); }), 7);
  EXPECT_EQ(shown_at_frame_7, 0u);
  ASSERT_GE(events, 10u);
  EXPECT_EQ(window.stats().frames_seen, events - 6);
  EXPECT_GE(window.shown_frame(), 10u);
}

// The title names the program running on the machine, as `demopack run` wires it: the
// name comes from the current process's memory block under a real DOS.
TEST_F(WindowTest, TheTitleNamesTheRunningProgramAndShowsAVolumeChangeAndAPause) {
  Machine machine;
  driver::VirtualGus card(machine, 0x220);
  Dos dos(machine);
  ProgramTable programs;
  WindowOptions options;
  options.program_name = [&] { return RunningProgramName(dos, programs); };
  Window window(options);
  AudioOut audio(card, AudioOptions{.volume_percent = 50});
  window.ControlAudio(&audio);
  const auto title_shows = [&](std::string_view part) {
    return WaitUntil([&] { return window.title().find(part) != std::string::npos; });
  };
  bool named = false, volume_shown = false, pause_shown = false, pause_gone = false;
  programs.Add(std::make_unique<ScriptedProgramForWindow>("ZOOMER", [&](Machine& m, std::uint16_t) {
    frontend_test::BarShow(m, 2);
    named = title_shows("demopack \xE2\x80\x94 ZOOMER");
    PushKeyDown(SDLK_EQUALS);  // the + key
    volume_shown = title_shows("volume 60 %");
    // A pause takes effect at a frame, where the machine then stands: the user's side
    // looks at the title meanwhile.
    std::atomic<bool> looked{false};
    std::thread user([&] {
      PushKeyDown(SDLK_p);
      pause_shown = title_shows("paused");
      PushKeyDown(SDLK_p);
      pause_gone = WaitUntil([&] { return window.title().find("paused") == std::string::npos; });
      looked = true;
    });
    while (!looked) frontend_test::WaitNextFrame(m);
    user.join();
    frontend_test::BarShow(m, 2);
  }));
  Shell shell(dos, programs);
  std::string shell_title;
  bool name_gone = false;
  window.Run(machine, [&] {
    frontend_test::BarShow(machine, 2);
    shell_title = window.title();
    shell.RunLine("ZOOMER");
    frontend_test::BarShow(machine, 2);
    // Back in the shell's own process: no name.
    name_gone = WaitUntil([&] { return window.title().find("ZOOMER") == std::string::npos; });
    return 0;
  });
  EXPECT_EQ(shell_title.find("ZOOMER"), std::string::npos) << shell_title;
  EXPECT_TRUE(named) << window.title();
  EXPECT_TRUE(volume_shown);
  EXPECT_TRUE(pause_shown);
  EXPECT_TRUE(pause_gone);
  EXPECT_TRUE(name_gone) << window.title();
  EXPECT_EQ(audio.volume(), 60);
}

// What the display shows as the run ends is the last picture, even when no frame
// followed it (LOGOSHOW draws its logo and leaves).
TEST_F(WindowTest, TheRunEndsOnItsClosingFrame) {
  Machine machine;
  Window window;
  window.Run(machine, [&] {
    StillPicture(machine, 12);
    frontend_test::WaitNextFrame(machine);
    for (std::uint32_t i = 0; i < 320; ++i) machine.memory().Write8(vga::kFrameBase + i, 99);
    return 0;
  });
  EXPECT_EQ(window.shown().pixels.front(), 99);
  EXPECT_EQ(window.shown(), display::RenderDisplay(machine));
}

TEST_F(WindowTest, F12WritesWhatTheWindowShowsWithoutOverwriting) {
  frontend_test::ScratchFolder scratch;
  struct Folder {
    std::filesystem::path path;
    std::filesystem::path File(const std::string& name) const { return path / name; }
  } folder{scratch.File("my shots + more")};
  std::filesystem::create_directory(folder.path);
  { std::ofstream(folder.File("demopack-0001.png")) << "kept"; }
  Machine machine;
  WindowOptions options;
  options.screenshot_folder = folder.path;
  Window window(options);
  window.Run(machine, [&] {
    StillPicture(machine, 77);
    PushKeyDown(SDLK_F12);
    PushKeyDown(SDLK_F12);
    WaitUntil([&] { return std::filesystem::exists(folder.File("demopack-0003.png")); });
    frontend_test::WaitNextFrame(machine);
    return 0;
  });
  EXPECT_EQ(window.stats().screenshots, 2u);
  EXPECT_EQ(FileBytes(folder.File("demopack-0001.png")), "kept");
  // The same picture --screenshot writes at the end of the run.
  const auto expected = folder.File("expected.png");
  WritePng(expected, display::RenderDisplay(machine).image());
  EXPECT_EQ(FileBytes(folder.File("demopack-0002.png")), FileBytes(expected));
  EXPECT_EQ(FileBytes(folder.File("demopack-0003.png")), FileBytes(expected));
}

TEST_F(WindowTest, KeepOpenLeavesTheLastPictureUntilTheWindowIsClosed) {
  Machine machine;
  frontend_test::ScratchFolder folder;
  WindowOptions options;
  options.keep_open = true;
  options.screenshot_folder = folder.path();
  Window window(options);
  bool finished = false;
  std::thread user([&] {
    // The run is over and the window stays: its title says so.
    finished = WaitUntil([&] { return window.title().find("finished") != std::string::npos; });
    PushKeyDown(SDLK_F12);  // still there to take a picture of
    PushQuit();
  });
  const int status = window.Run(machine, [&] {
    StillPicture(machine, 12);
    return 7;
  });
  user.join();
  EXPECT_TRUE(finished) << window.title();
  EXPECT_EQ(status, 7);
  EXPECT_EQ(window.stats().screenshots, 1u);
  EXPECT_NE(window.title().find("finished"), std::string::npos) << window.title();
}

TEST_F(WindowTest, AStopFromOutsideClosesAKeptWindowToo) {
  Machine machine;
  WindowOptions options;
  options.keep_open = true;
  Window window(options);
  std::atomic<bool> ended{false};
  std::thread user([&] {
    while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PushQuit();  // only needed if the window stayed
  });
  window.Run(machine, [&] {
    struct Ended {
      std::atomic<bool>& flag;
      ~Ended() { flag = true; }
    } guard{ended};
    frontend_test::WaitNextFrame(machine);
    machine.RequestStop();  // what Ctrl+C in the terminal does
    frontend_test::BarShow(machine, 100'000);
    return 0;
  });
  user.join();
  EXPECT_EQ(window.title().find("finished"), std::string::npos) << window.title();
}

// A program that waits for ever, and one that notes it ran.
class SkipTest : public WindowTest {
 protected:
  ProgramTable programs;
  bool next_ran = false;

  void AddPrograms(SDL_Keycode skip_key, std::uint16_t skip_mod) {
    programs.Add(std::make_unique<ScriptedProgramForWindow>(
        "FOREVER", [this, skip_key, skip_mod](Machine& m, std::uint16_t) {
          frontend_test::WaitNextFrame(m);
          PushKeyDown(skip_key, skip_mod);
          frontend_test::BarShow(m, 100'000);  // far longer than any test runs
        }));
    programs.Add(std::make_unique<ScriptedProgramForWindow>(
        "NEXT", [this](Machine&, std::uint16_t) { next_ran = true; }));
  }

};

TEST_F(SkipTest, TheSkipKeysEndTheProgramAndTheRunGoesOnWithTheNextCommand) {
  struct Case {
    SDL_Keycode key;
    std::uint16_t mod;
  };
  for (const Case c : {Case{SDLK_PAGEDOWN, KMOD_NONE}, Case{SDLK_c, KMOD_LCTRL},
                       Case{SDLK_PAUSE, KMOD_RCTRL}}) {
    SCOPED_TRACE(SDL_GetKeyName(c.key));
    Machine m;
    Dos d(m);
    programs = ProgramTable{};
    next_ran = false;
    AddPrograms(c.key, c.mod);
    Shell shell(d, programs);
    Window window;
    std::uint16_t skipped_code = 0xFFFF;
    const int status = window.Run(m, [&] {
      shell.RunLine("FOREVER");
      skipped_code = d.last_return_code();
      return shell.RunLine("NEXT");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(next_ran);
    EXPECT_FALSE(m.stop_requested());
    EXPECT_EQ(skipped_code, static_cast<std::uint16_t>(ExitType::kBreak) << 8);
    EXPECT_TRUE(m.interrupts_enabled());
  }
}

TEST_F(WindowTest, DummyAndOffscreenCountAsADisplayOnlyWhenAskedFor) {
  EXPECT_TRUE(DisplayAvailable());  // SDL_VIDEODRIVER=dummy: asked for by name
  const std::string asked = SDL_getenv("SDL_VIDEODRIVER");
  unsetenv("SDL_VIDEODRIVER");
  const char* old_display = SDL_getenv("DISPLAY");
  const std::optional<std::string> display_was =
      old_display ? std::optional<std::string>(old_display) : std::nullopt;
  const char* old_wayland = SDL_getenv("WAYLAND_DISPLAY");
  const std::optional<std::string> wayland_was =
      old_wayland ? std::optional<std::string>(old_wayland) : std::nullopt;
  unsetenv("WAYLAND_DISPLAY");

  unsetenv("DISPLAY");
  const auto none = CheckDisplay();
  // A display that does not answer: SDL would fall back to its offscreen driver.
  SDL_setenv("DISPLAY", ":99", 1);
  const auto stale = CheckDisplay();

  SDL_setenv("SDL_VIDEODRIVER", asked.c_str(), 1);
  if (display_was) {
    SDL_setenv("DISPLAY", display_was->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  if (wayland_was) SDL_setenv("WAYLAND_DISPLAY", wayland_was->c_str(), 1);

  EXPECT_FALSE(none.available);
  EXPECT_EQ(none.problem, "no display found");
  EXPECT_FALSE(stale.available);
  EXPECT_EQ(stale.problem, "cannot open the display :99");
}

TEST(MachineKeys, FollowThePcScanCodes) {
  struct Case {
    SDL_Keycode key;
    std::uint16_t mod;
    std::optional<std::uint16_t> machine_key;
  };
  const Case cases[] = {
      {SDLK_a, KMOD_NONE, 0x1E61},
      {SDLK_q, KMOD_NONE, 0x1071},
      {SDLK_p, KMOD_RSHIFT, 0x1950},
      {SDLK_x, KMOD_CAPS, 0x2D58},
      {SDLK_x, KMOD_CAPS | KMOD_SHIFT, 0x2D78},
      {SDLK_1, KMOD_NONE, 0x0231},
      {SDLK_1, KMOD_LSHIFT, 0x0221},  // !
      {SDLK_9, KMOD_NONE, 0x0A39},
      {SDLK_0, KMOD_NONE, 0x0B30},
      {SDLK_MINUS, KMOD_LSHIFT, 0x0C5F},  // _
      {SDLK_EQUALS, KMOD_NONE, 0x0D3D},
      {SDLK_LEFTBRACKET, KMOD_NONE, 0x1A5B},
      {SDLK_SEMICOLON, KMOD_LSHIFT, 0x273A},  // :
      {SDLK_QUOTE, KMOD_NONE, 0x2827},
      {SDLK_BACKQUOTE, KMOD_NONE, 0x2960},
      {SDLK_BACKSLASH, KMOD_NONE, 0x2B5C},
      {SDLK_COMMA, KMOD_NONE, 0x332C},
      {SDLK_PERIOD, KMOD_NONE, 0x342E},
      {SDLK_SLASH, KMOD_NONE, 0x352F},
      {SDLK_EXCLAIM, KMOD_NONE, 0x0221},  // a layout that reports the shifted character
      {SDLK_RETURN, KMOD_NONE, 0x1C0D},
      {SDLK_KP_ENTER, KMOD_NONE, 0x1C0D},
      {SDLK_SPACE, KMOD_NONE, 0x3920},
      {SDLK_BACKSPACE, KMOD_NONE, 0x0E08},
      {SDLK_TAB, KMOD_NONE, 0x0F09},
      {SDLK_TAB, KMOD_LSHIFT, 0x0F00},
      {SDLK_UP, KMOD_NONE, 0x4800},
      {SDLK_DOWN, KMOD_NONE, 0x5000},
      {SDLK_LEFT, KMOD_NONE, 0x4B00},
      {SDLK_RIGHT, KMOD_NONE, 0x4D00},
      {SDLK_F1, KMOD_NONE, 0x3B00},
      {SDLK_F10, KMOD_NONE, 0x4400},
      {SDLK_KP_7, KMOD_NUM, 0x4737},
      {SDLK_KP_0, KMOD_NUM, 0x5230},
      {SDLK_KP_MULTIPLY, KMOD_NONE, 0x372A},
      {SDLK_F11, KMOD_NONE, std::nullopt},
      {SDLK_ESCAPE, KMOD_NONE, std::nullopt},
      {SDLK_a, KMOD_LCTRL, std::nullopt},
      {SDLK_HOME, KMOD_NONE, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MachineKeyFor(c.key, c.mod), c.machine_key)
        << SDL_GetKeyName(c.key) << " with modifiers " << c.mod;
  }
}

// A window asked larger than the screen opens at the largest scale that fits.
TEST(WindowScale, IsTheOneAskedForOrTheLargestThatFitsTheScreen) {
  struct Case {
    int scale, usable_w, usable_h, opens;
  };
  const Case cases[] = {
      {3, 1920, 1080, 3},   // 960x720 fits
      {4, 1920, 1080, 4},   // 1280x960 fits
      {12, 1920, 1080, 4},  // 3840x2880 does not: 1280x960
      {12, 1024, 768, 3},   // 960x720
      {5, 1600, 1200, 5},   // exactly the screen
      {2, 320, 200, 1},     // smaller than one: still scale 1
      {12, 0, 0, 12},       // the screen's size unknown: as asked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowScaleFor(c.scale, c.usable_w, c.usable_h), c.opens)
        << c.scale << " on " << c.usable_w << "x" << c.usable_h;
  }
}

TEST(PictureArea, FillsFourThirdsOrWholeMachinePixels) {
  struct Case {
    int out_w, out_h, pic_w, pic_h;
    bool integer;
    PictureArea area;
  };
  const Case cases[] = {
      {960, 720, 320, 200, false, {0, 0, 960, 720}},
      {1000, 600, 320, 200, false, {100, 0, 800, 600}},   // pillarboxed
      {800, 800, 320, 200, false, {0, 100, 800, 600}},    // letterboxed
      {1600, 1200, 320, 200, true, {0, 0, 1600, 1200}},   // 5 x 6: exactly 4:3
      {1920, 1080, 320, 200, true, {320, 40, 1280, 1000}},  // 4 x 5, the largest that fits
      {960, 720, 320, 200, true, {0, 60, 960, 600}},      // 3 x 3
      {1600, 1200, 640, 400, true, {160, 200, 1280, 800}},  // text mode: 2 x 2
      {200, 150, 320, 200, true, {0, 0, 200, 150}},       // smaller than the picture
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PictureAreaFor(c.out_w, c.out_h, c.pic_w, c.pic_h, c.integer), c.area)
        << c.out_w << "x" << c.out_h << " for " << c.pic_w << "x" << c.pic_h
        << (c.integer ? " integer" : "");
  }
}

}  // namespace
}  // namespace demopack::host

// The window's seek keys, as a user meets them in `demopack run`: each seek goes on with
// the run sought from its frame, in the same window, in real time from there.

#include <SDL.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/session.h"

namespace demopack::app {
namespace {

void PushKey(SDL_Keycode key, std::uint16_t mod = KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mod;
  SDL_PushEvent(&event);
}

TEST(WindowSeeks, EachKeyGoesOnFromItsFrameInRealTime) {
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_getenv("SDL_AUDIODRIVER") == nullptr) SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
  struct Key {
    SDL_Keycode key;
    std::uint16_t mod;
  };
  // Pressed as real time starts, one after the other: the next program (HYPZOOM), the
  // first frame, the last program's first frame again, then the quit.
  const std::vector<Key> keys = {{SDLK_RIGHT, KMOD_LCTRL}, {SDLK_HOME, KMOD_NONE},
                                 {SDLK_RIGHT, KMOD_LCTRL}, {SDLK_ESCAPE, KMOD_NONE}};
  std::mutex mutex;
  std::vector<std::uint64_t> started;
  RunOptions options;
  options.commands = {"RECFILL", "HYPZOOM"};
  options.window_only = true;
  options.console_out = [](std::string_view) {};
  options.on_real_time = [&](std::uint64_t frame) {
    std::lock_guard lock(mutex);
    if (started.size() < keys.size()) PushKey(keys[started.size()].key, keys[started.size()].mod);
    started.push_back(frame);
  };
  EXPECT_EQ(app::Run(options), 0);
  EXPECT_EQ(started, (std::vector<std::uint64_t>{1, 462, 1, 462}));
}

}  // namespace
}  // namespace demopack::app

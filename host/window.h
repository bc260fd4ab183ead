#pragma once
// The machine in a window.
//
// The machine runs its programs on a thread of its own, on the real-time clock; the
// window's thread owns SDL, handles events and shows the newest frame. Each frame event
// copies what the display shows into a snapshot under a mutex and wakes the event
// loop; the loop draws a snapshot only when it differs from the picture on screen,
// converts it to ARGB8888 through a lookup table built from the DAC and uploads it to
// one streaming texture (320x200 in mode 13h, 640x400 in text mode). The picture is
// shown at 4:3, centred with black borders at any window size, nearest-neighbour.
//
// Keys: letters, digits, Enter and Space go to the machine's keyboard queue as
// (PC scan code << 8) | ASCII, on the first press only (no auto-repeat). Escape, or
// closing the window, stops the machine. F11 or Alt+Enter toggles full screen.

#include <SDL_keycode.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "machine/machine.h"

namespace demopack::host {

struct WindowOptions {
  std::string title = "demopack";
  int width = 960;  // initial client size
  int height = 720;
  bool fullscreen = false;
};

// True when a window can be opened: a display is named (DISPLAY or WAYLAND_DISPLAY,
// unless SDL_VIDEODRIVER picks a driver explicitly) and SDL's video starts.
bool DisplayAvailable();

// The machine key for a key press, if the machine has one for it.
std::optional<std::uint16_t> MachineKeyFor(SDL_Keycode key, std::uint16_t modifiers);

struct WindowStats {
  std::uint64_t frames_seen = 0;       // snapshots taken from frame events
  std::uint64_t frames_presented = 0;  // pictures uploaded and shown
  std::uint64_t keys_sent = 0;
};

class Window {
 public:
  // Starts SDL's video and opens the window; throws std::runtime_error when it cannot.
  explicit Window(const WindowOptions& options = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Runs `run_programs` on a machine thread and the event loop here until it returns
  // or the window asks to stop (then the machine is stopped and joined). Returns its
  // result; a run ended by the stop (MachineStopped) counts as 0. Anything else the
  // machine thread throws is rethrown here after the join. Call once per machine: it
  // subscribes to the machine's frame events and makes its keyboard live.
  int Run(Machine& machine, const std::function<int()>& run_programs);

  const WindowStats& stats() const { return stats_; }
  bool fullscreen() const;
  void ToggleFullscreen();

 private:
  struct State;
  std::unique_ptr<State> state_;
  WindowStats stats_;
};

// Opens a window, runs, closes it.
int RunInWindow(Machine& machine, const std::function<int()>& run_programs,
                const WindowOptions& options = {});

}  // namespace demopack::host

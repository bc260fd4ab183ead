#pragma once
// The machine in a window.
//
// The machine runs its programs on a thread of its own, on its own time, paced by a
// RealTimePacer (host/real_time_pacer.h) on the sound given to ControlAudio, or on the
// steady clock without one; the window's thread owns SDL, handles events and shows each
// frame when its sound is heard. Each frame event copies what the display shows into a
// snapshot, queued under a mutex with its tick, and wakes the event loop; the loop
// shows the newest frame that is due and draws it only when it differs from the picture on screen,
// converts it to ARGB8888 through a lookup table built from the DAC and uploads it to
// one streaming texture (320x200 in mode 13h, 640x400 in text mode). The picture is
// shown at 4:3, centred with black borders at any window size, nearest-neighbour; with
// integer scaling every machine pixel covers the same whole number of host pixels.
//
// Keys the machine gets (the BIOS keyboard queue, (scan code << 8) | ASCII, first press
// only) come from the key table of machine/keyboard_layout.h (MachineKeyFor); the keys
// the window keeps for itself from the command table of package/front_end_commands.h:
//   Escape, closing the window   end the whole run
//   Pause, P                     pause and resume (machine, sound and picture together)
//   Page Down, Ctrl+C, Ctrl+Break  end the running program; the run goes on
//   + (or =, keypad +), -        volume up and down by 10 %
//   M                            mute and unmute
//   F12                          screenshot: demopack-0001.png, ... in the screenshot folder
//   F11, Alt+Enter               full screen on and off
//   . (while paused)             on by one frame, paused again (running: the machine's)
//   Left, Right                  5 s back and on (WindowOptions::seek_to)
//   Home, End                    the first and the last frame
//   Ctrl+Left, Ctrl+Right        the previous and the next program
// While paused, and for a moment after a seek, a line over the bottom of the picture
// says the frame, its machine time and its program.
// A key is read as the host's layout names it and placed on the US keyboard by the
// character it types (the = key with Shift for +). What reaches the machine (its keys,
// the skip, the quit, pause and step) goes through the pacer and takes effect at a
// frame boundary (package/run_inputs.h).

#include <SDL_keycode.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "display/display_image.h"
#include "host/real_time_pacer.h"
#include "machine/machine.h"
#include "package/front_end_commands.h"

namespace demopack::host {

class AudioOut;

struct WindowOptions {
  std::string title = "demopack";
  int scale = 3;  // the window opens at scale x 320x240
  bool integer_scaling = false;
  bool fullscreen = false;
  // After the run the last picture stays until the user closes the window.
  bool keep_open = false;
  // The running program's name for the title ("demopack — HYPZOOM"); called on the
  // machine thread at frame events, so it may read the machine. Empty: no name.
  std::function<std::string()> program_name;
  // Where F12 writes its screenshots.
  std::filesystem::path screenshot_folder = ".";
  // The first frame event shown (counted from 0); earlier ones (a run going quietly to
  // a frame) are not shown.
  std::uint64_t first_frame_event = 0;
  // Receives each input as it reaches the machine, with its frame (on the machine's
  // thread): the keys, skips, pauses, steps and the quit of the run.
  std::function<void(const package::RunInput&)> input_listener;
  // Told the frame real time starts at (RealTimePacer::OnStart).
  std::function<void(std::uint64_t frame)> on_real_time;
  // Where a seek key (Left, Right, Home, End, Ctrl+Left, Ctrl+Right) goes from the frame
  // on screen: a frame, or nothing. Called on the window's thread. Empty: the window
  // does not seek, and the keys are the machine's.
  std::function<std::optional<std::uint64_t>(package::FrontEndCommand, std::uint64_t shown)> seek_to;
};

// Whether a window can be opened. SDL's `offscreen` and `dummy` video drivers, which it
// falls back to when the named display does not answer, count as no display unless
// SDL_VIDEODRIVER asks for them by name.
struct DisplayCheck {
  bool available = false;
  std::string problem;  // when not available: "no display found", "cannot open the display :99"
};
DisplayCheck CheckDisplay();
bool DisplayAvailable();

// The machine key for a key press, if the machine has one for it (US layout). Escape,
// the window's quit key, has none here.
std::optional<std::uint16_t> MachineKeyFor(SDL_Keycode key, std::uint16_t modifiers);

// Where a picture of `picture_width` x `picture_height` machine pixels goes in an
// output of `output_width` x `output_height` host pixels: the largest 4:3 area,
// centred; with `integer_scaling` the largest area in which every machine pixel is
// a whole number of host pixels wide and high (as close to 4:3 as those allow).
struct PictureArea {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PictureArea&, const PictureArea&) = default;
};
PictureArea PictureAreaFor(int output_width, int output_height, int picture_width,
                           int picture_height, bool integer_scaling);

// The scale a window opens at: the one asked for when `scale` x 320x240 fits in the
// screen's usable area of `usable_width` x `usable_height` (unknown: 0), otherwise the
// largest that fits, at least 1.
int WindowScaleFor(int scale, int usable_width, int usable_height);

// The first demopack-NNNN.png in `folder` that does not exist yet, made (empty) so no
// other writer takes it; nullopt when none can be made.
std::optional<std::filesystem::path> ReserveScreenshotName(const std::filesystem::path& folder);

struct WindowStats {
  std::uint64_t frames_seen = 0;       // snapshots taken from frame events
  std::uint64_t frames_presented = 0;  // pictures uploaded and shown
  std::uint64_t keys_sent = 0;
  std::uint64_t screenshots = 0;
  RealTimePacer::Stalls stalls;  // the host fell behind the run
};

class Window {
 public:
  // Starts SDL's video and opens the window; throws std::runtime_error when it cannot.
  explicit Window(const WindowOptions& options = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Runs `run_programs` on a machine thread, paced in real time from frame event
  // first_frame_event on, and the event loop here until it returns (and, with
  // keep_open, until the window is closed) or the window asks to stop (a quit at the
  // next frame boundary; the machine is then joined). Returns its result; a run ended by the
  // stop (MachineStopped) counts as 0. Anything else the machine thread throws is
  // rethrown here after the join. Call once per machine: it subscribes to the
  // machine's frame events and makes its keyboard live.
  int Run(Machine& machine, const std::function<int()>& run_programs);
  // After Run: the frame a seek key asked for (the machine was stopped for it and its
  // closing frame not shown), or nothing. The caller runs the sought run next, shown
  // from that frame (ShowFrom) in the same window.
  std::optional<std::uint64_t> sought() const;
  // The frame event the next Run is paced and shown from (WindowOptions::first_frame_event).
  void ShowFrom(std::uint64_t first_frame_event);

  // The sound that paces the run and that the volume and mute keys act on (null: none,
  // the steady clock paces); set before Run, opened with deferred_start (the run's
  // first paced frame starts it). Open the window before the audio device: SDL's video start changes SDL's hint
  // list, which the device's thread reads as it starts.
  void ControlAudio(AudioOut* audio);

  const WindowStats& stats() const { return stats_; }
  // The picture on screen now (empty before the first one).
  const display::DisplayFrame& shown() const;
  // The frame (counted from 1, as captures count) whose picture is on screen; 0
  // before the first. Safe from any thread.
  std::uint64_t shown_frame() const;
  std::string title() const;  // safe from any thread
  bool paused() const;
  bool fullscreen() const;
  void ToggleFullscreen();

 private:
  struct State;
  struct Controls;
  std::unique_ptr<State> state_;
  WindowStats stats_;
};

// Opens a window, runs, closes it.
int RunInWindow(Machine& machine, const std::function<int()>& run_programs,
                const WindowOptions& options = {});

}  // namespace demopack::host

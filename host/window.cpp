#include "host/window.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "host/audio_out.h"
#include "host/png_writer.h"
#include "host/sdl_hints.h"

namespace demopack::host {

namespace {

// How long the event loop sleeps when nothing happens; frames and the end of the run
// wake it earlier through its own event.
constexpr int kIdleWaitMs = 100;
// How long the title shows a change (volume, mute, screenshot).
constexpr auto kNoticeTime = std::chrono::milliseconds(1500);
constexpr std::string_view kTitleSeparator = " \xE2\x80\x94 ";  // an em dash

constexpr int kBaseWidth = 320;
constexpr int kBaseHeight = 240;

constexpr std::uint16_t kEnterKey = 0x1C0D;
constexpr std::uint16_t kBackspaceKey = 0x0E08;
constexpr std::uint16_t kTabKey = 0x0F09;
constexpr std::uint16_t kShiftTabKey = 0x0F00;
constexpr std::uint16_t kUpKey = 0x4800;
constexpr std::uint16_t kDownKey = 0x5000;
constexpr std::uint16_t kLeftKey = 0x4B00;
constexpr std::uint16_t kRightKey = 0x4D00;
constexpr std::uint8_t kF1ScanCode = 0x3B;  // F1-F10: 3Bh-44h, ASCII 0

// PC keyboard scan codes (set 1) of the letter keys, a to z.
constexpr std::uint8_t kLetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The other printable keys of a US keyboard: the character, the one Shift gives, the
// scan code of the key carrying both.
struct PrintableKey {
  char plain;
  char shifted;
  std::uint8_t scan_code;
};
constexpr PrintableKey kPrintableKeys[] = {
    {'1', '!', 0x02},  {'2', '@', 0x03},  {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07},  {'7', '&', 0x08},  {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C},  {'=', '+', 0x0D},  {'[', '{', 0x1A}, {']', '}', 0x1B}, {';', ':', 0x27},
    {'\'', '"', 0x28}, {'`', '~', 0x29},  {'\\', '|', 0x2B}, {',', '<', 0x33}, {'.', '>', 0x34},
    {'/', '?', 0x35},  {' ', ' ', 0x39},
};

// The keypad with Num Lock on: its digits and signs, with the keypad's scan codes.
struct KeypadKey {
  SDL_Keycode key;
  std::uint8_t scan_code;
  char ascii;
};
constexpr KeypadKey kKeypadKeys[] = {
    {SDLK_KP_7, 0x47, '7'}, {SDLK_KP_8, 0x48, '8'}, {SDLK_KP_9, 0x49, '9'},
    {SDLK_KP_4, 0x4B, '4'}, {SDLK_KP_5, 0x4C, '5'}, {SDLK_KP_6, 0x4D, '6'},
    {SDLK_KP_1, 0x4F, '1'}, {SDLK_KP_2, 0x50, '2'}, {SDLK_KP_3, 0x51, '3'},
    {SDLK_KP_0, 0x52, '0'}, {SDLK_KP_PERIOD, 0x53, '.'}, {SDLK_KP_MULTIPLY, 0x37, '*'},
    {SDLK_KP_DIVIDE, 0x35, '/'},
};

std::uint16_t MachineKey(std::uint8_t scan_code, char ascii) {
  return static_cast<std::uint16_t>(scan_code << 8 | static_cast<std::uint8_t>(ascii));
}

// Where frame events leave the newest picture for the window. The frame observer
// writes it on the machine thread and the event loop reads it: the mutex is for that.
struct FrameMailbox {
  std::mutex mutex;
  DisplaySnapshot latest;
  bool fresh = false;
  std::uint64_t frames_seen = 0;
  std::string program_name;
  std::atomic<bool> wake_pending{false};
  Uint32 wake_event = 0;

  void Wake() {
    if (wake_event == 0 || wake_pending.exchange(true)) return;
    SDL_Event event{};
    event.type = wake_event;
    SDL_PushEvent(&event);
  }
};

bool IsNamed(const char* variable) {
  const char* value = SDL_getenv(variable);
  return value != nullptr && *value != '\0';
}

// Drivers SDL falls back to that show nothing to anyone.
bool IsInvisibleDriver(std::string_view driver) {
  return driver == "offscreen" || driver == "dummy";
}

}  // namespace

std::optional<std::uint16_t> MachineKeyFor(SDL_Keycode key, std::uint16_t modifiers) {
  if ((modifiers & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0) return std::nullopt;
  const bool shift = (modifiers & KMOD_SHIFT) != 0;
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kEnterKey;
    case SDLK_BACKSPACE:
      return kBackspaceKey;
    case SDLK_TAB:
      return shift ? kShiftTabKey : kTabKey;
    case SDLK_UP:
      return kUpKey;
    case SDLK_DOWN:
      return kDownKey;
    case SDLK_LEFT:
      return kLeftKey;
    case SDLK_RIGHT:
      return kRightKey;
    default:
      break;
  }
  if (key >= SDLK_F1 && key <= SDLK_F10) {
    return MachineKey(static_cast<std::uint8_t>(kF1ScanCode + (key - SDLK_F1)), '\0');
  }
  if (key >= SDLK_a && key <= SDLK_z) {
    const bool caps = (modifiers & KMOD_CAPS) != 0;
    const auto offset = static_cast<std::size_t>(key - SDLK_a);
    const char base = shift != caps ? 'A' : 'a';
    return MachineKey(kLetterScanCodes[offset],
                      static_cast<char>(base + static_cast<char>(offset)));
  }
  for (const auto& k : kKeypadKeys) {
    if (key == k.key) return MachineKey(k.scan_code, k.ascii);
  }
  for (const auto& k : kPrintableKeys) {
    // A key the layout reports as its plain character, or one that already names
    // the shifted character.
    if (key == static_cast<unsigned char>(k.plain)) {
      return MachineKey(k.scan_code, shift ? k.shifted : k.plain);
    }
    if (key == static_cast<unsigned char>(k.shifted)) return MachineKey(k.scan_code, k.shifted);
  }
  return std::nullopt;
}

DisplayCheck CheckDisplay() {
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  const bool driver_asked = asked != nullptr && *asked != '\0';
  std::string display;
  if (IsNamed("WAYLAND_DISPLAY")) display = SDL_getenv("WAYLAND_DISPLAY");
  if (IsNamed("DISPLAY")) display = SDL_getenv("DISPLAY");
  if (!driver_asked && display.empty()) return {false, "no display found"};
  const std::string cannot =
      display.empty() ? std::string("cannot open a display") : "cannot open the display " + display;
  SDL_SetMainReady();
  SetSdlHints();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return {false, cannot};
  const char* current = SDL_GetCurrentVideoDriver();
  const std::string driver = current == nullptr ? "" : current;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (IsInvisibleDriver(driver) && !(driver_asked && driver == asked)) return {false, cannot};
  return {true, {}};
}

bool DisplayAvailable() {
  return CheckDisplay().available;
}

PictureArea PictureAreaFor(int output_width, int output_height, int picture_width,
                           int picture_height, bool integer_scaling) {
  if (output_width <= 0 || output_height <= 0 || picture_width <= 0 || picture_height <= 0) {
    return {};
  }
  const auto centred = [&](int width, int height) {
    return PictureArea{(output_width - width) / 2, (output_height - height) / 2, width, height};
  };
  if (integer_scaling) {
    // A machine pixel is as tall as 4:3 makes it: 1.2 times its width for 320x200.
    const double aspect = 4.0 * picture_height / (3.0 * picture_width);
    for (int kx = output_width / picture_width; kx >= 1; --kx) {
      const double exact = kx / aspect;
      int best = 0;
      for (const int ky : {static_cast<int>(std::floor(exact)), static_cast<int>(std::ceil(exact))}) {
        if (ky < 1 || static_cast<long>(ky) * picture_height > output_height) continue;
        if (best == 0 || std::abs(ky - exact) < std::abs(best - exact)) best = ky;
      }
      if (best != 0) return centred(kx * picture_width, best * picture_height);
    }
    // Smaller than one machine pixel a pixel: scale as without integer scaling.
  }
  if (static_cast<long>(output_width) * 3 <= static_cast<long>(output_height) * 4) {
    return centred(output_width, output_width * 3 / 4);
  }
  return centred(output_height * 4 / 3, output_height);
}

std::optional<std::filesystem::path> ReserveScreenshotName(const std::filesystem::path& folder) {
  constexpr int kMaxShots = 9999;
  for (int n = 1; n <= kMaxShots; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "demopack-%04d.png", n);
    const auto path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

struct Window::State {
  WindowOptions options;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_width = 0;
  int texture_height = 0;
  FrameMailbox mailbox;
  DisplaySnapshot drawing;
  DisplayFrame drawn;
  DisplayFrame shown;
  bool have_shown = false;
  std::uint64_t presented = 0;

  Machine* machine = nullptr;
  AudioOut* audio = nullptr;
  bool paused = false;
  bool finished = false;
  std::string program_name;
  std::string notice;
  std::chrono::steady_clock::time_point notice_until;
  mutable std::mutex title_mutex;  // title() may be read from any thread
  std::string title;

  ~State() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
  }

  void EnsureTexture(int width, int height) {
    if (texture != nullptr && texture_width == width && texture_height == height) return;
    if (texture != nullptr) SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                width, height);
    if (texture == nullptr) {
      throw std::runtime_error(std::string("window: cannot make the picture texture: ") +
                               SDL_GetError());
    }
    texture_width = width;
    texture_height = height;
  }

  void Present() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture != nullptr) {
      int output_width = 0;
      int output_height = 0;
      SDL_GetRendererOutputSize(renderer, &output_width, &output_height);
      const auto area = PictureAreaFor(output_width, output_height, texture_width,
                                       texture_height, options.integer_scaling);
      const SDL_Rect target{area.x, area.y, area.width, area.height};
      SDL_RenderCopy(renderer, texture, nullptr, &target);
    }
    SDL_RenderPresent(renderer);
  }

  // Shows the newest snapshot if it differs from the picture on screen.
  bool PresentNewest() {
    {
      std::lock_guard lock(mailbox.mutex);
      program_name = mailbox.program_name;
      if (!mailbox.fresh) return false;
      std::swap(mailbox.latest, drawing);
      mailbox.fresh = false;
    }
    RenderDisplay(drawing, drawn);
    if (have_shown && drawn == shown) return false;
    EnsureTexture(drawn.width, drawn.height);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return false;
    ToArgb(drawn, ArgbPaletteOf(drawn.palette), static_cast<std::uint32_t*>(pixels),
           pitch / static_cast<int>(sizeof(std::uint32_t)));
    SDL_UnlockTexture(texture);
    Present();
    std::swap(shown, drawn);
    have_shown = true;
    ++presented;
    return true;
  }

  void Notice(std::string text) {
    notice = std::move(text);
    notice_until = std::chrono::steady_clock::now() + kNoticeTime;
  }

  std::string ComposeTitle() {
    std::string text = options.title;
    const auto add = [&](std::string_view part) {
      text += kTitleSeparator;
      text += part;
    };
    if (!program_name.empty()) add(program_name);
    if (paused) add("paused");
    if (finished) add("finished");
    if (!notice.empty()) {
      if (std::chrono::steady_clock::now() < notice_until) {
        add(notice);
      } else {
        notice.clear();
      }
    }
    return text;
  }

  void UpdateTitle() {
    std::string next = ComposeTitle();
    std::lock_guard lock(title_mutex);
    if (next == title) return;
    title = std::move(next);
    SDL_SetWindowTitle(window, title.c_str());
  }

  void SetPaused(bool pause) {
    if (pause == paused || machine == nullptr) return;
    paused = pause;
    if (pause) {
      machine->clock().Pause();
      if (audio != nullptr) audio->SetPaused(true);
    } else {
      // Sound first: it waits for the clock to move, never the other way round.
      if (audio != nullptr) audio->SetPaused(false);
      machine->clock().Resume();
    }
  }

  void StepVolume(int steps) {
    if (audio == nullptr) return Notice("no sound");
    const int volume = audio->StepVolume(steps);
    if (audio->muted()) audio->SetMuted(false);
    Notice("volume " + std::to_string(volume) + " %");
  }

  void ToggleMute() {
    if (audio == nullptr) return Notice("no sound");
    const bool mute = !audio->muted();
    audio->SetMuted(mute);
    Notice(mute ? "muted" : "volume " + std::to_string(audio->volume()) + " %");
  }

  bool TakeScreenshot() {
    PresentNewest();  // the newest picture, even if it came with this key press
    if (!have_shown) {
      std::cerr << "demopack: no picture yet for a screenshot\n";
      return false;
    }
    const auto path = ReserveScreenshotName(options.screenshot_folder);
    if (!path) {
      std::cerr << "demopack: cannot make a screenshot file in " << options.screenshot_folder
                << "\n";
      Notice("screenshot failed");
      return false;
    }
    try {
      WritePng(*path, shown.image());
    } catch (const std::exception& error) {
      std::cerr << "demopack: screenshot failed: " << error.what() << "\n";
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
      Notice("screenshot failed");
      return false;
    }
    std::error_code ignored;
    const auto absolute = std::filesystem::absolute(*path, ignored);
    std::cerr << "demopack: screenshot written to " << (absolute.empty() ? *path : absolute).string()
              << "\n";
    Notice("screenshot " + path->filename().string());
    return true;
  }
};

Window::Window(const WindowOptions& options) : state_(std::make_unique<State>()) {
  state_->options = options;
  SDL_SetMainReady();
  SetSdlHints();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    throw std::runtime_error(std::string("window: no display: ") + SDL_GetError());
  }
  const int scale = std::max(1, options.scale);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  state_->window =
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       kBaseWidth * scale, kBaseHeight * scale, flags);
  if (state_->window != nullptr) state_->renderer = SDL_CreateRenderer(state_->window, -1, 0);
  if (state_->window != nullptr && state_->renderer == nullptr) {
    state_->renderer = SDL_CreateRenderer(state_->window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (state_->renderer == nullptr) {
    const std::string error = SDL_GetError();
    state_.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error("window: cannot open: " + error);
  }
  const Uint32 wake = SDL_RegisterEvents(1);
  state_->mailbox.wake_event = wake == static_cast<Uint32>(-1) ? 0 : wake;
  state_->UpdateTitle();
  state_->Present();
}

Window::~Window() {
  if (state_ == nullptr) return;
  state_.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const DisplayFrame& Window::shown() const {
  return state_->shown;
}

std::string Window::title() const {
  std::lock_guard lock(state_->title_mutex);
  return state_->title;
}

void Window::ControlAudio(AudioOut* audio) {
  state_->audio = audio;
}

bool Window::paused() const {
  return state_->paused;
}

bool Window::fullscreen() const {
  return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void Window::ToggleFullscreen() {
  SDL_SetWindowFullscreen(state_->window, fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

int Window::Run(Machine& machine, const std::function<int()>& run_programs) {
  FrameMailbox* mailbox = &state_->mailbox;
  state_->machine = &machine;
  // Ends once the machine thread is joined, before Run returns.
  Registration frames = machine.AddFrameObserver(
      [mailbox, program_name = state_->options.program_name](const FrameEvent& event) {
        std::string name = program_name ? program_name() : std::string();
        std::lock_guard lock(mailbox->mutex);
        CopySnapshot(event, mailbox->latest);
        mailbox->fresh = true;
        mailbox->program_name = std::move(name);
        ++mailbox->frames_seen;
        mailbox->Wake();
      });
  machine.SetLiveKeyboard(true);

  std::atomic<bool> done{false};
  int status = 0;
  std::exception_ptr failure;
  std::thread machine_thread([&] {
    try {
      status = run_programs();
    } catch (const MachineStopped&) {
      status = 0;
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    std::lock_guard lock(mailbox->mutex);
    mailbox->Wake();
  });

  bool stop = false;
  bool joined = false;
  const auto join = [&] {
    if (joined) return;
    if (!done) machine.RequestStop();
    state_->SetPaused(false);
    machine_thread.join();
    joined = true;
    frames.Reset();
    machine.SetLiveKeyboard(false);
    state_->PresentNewest();
    state_->UpdateTitle();
  };
  while (!stop) {
    if (done && !joined) {
      join();
      // A stop from outside (Ctrl+C in the terminal) closes a kept window too.
      if (failure || !state_->options.keep_open || machine.stop_requested()) break;
      state_->finished = true;
    }
    state_->UpdateTitle();
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, kIdleWaitMs) != 0) {
      do {
        if (event.type == mailbox->wake_event && mailbox->wake_event != 0) {
          mailbox->wake_pending = false;
          continue;
        }
        switch (event.type) {
          case SDL_QUIT:
            stop = true;
            break;
          case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
              state_->Present();
            }
            break;
          case SDL_KEYDOWN: {
            if (event.key.repeat != 0) break;
            const SDL_Keycode key = event.key.keysym.sym;
            const std::uint16_t mod = event.key.keysym.mod;
            const bool ctrl = (mod & KMOD_CTRL) != 0;
            const bool alt = (mod & KMOD_ALT) != 0;
            const bool running = !joined;
            if (key == SDLK_ESCAPE) {
              stop = true;
            } else if (key == SDLK_F11 || ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && alt)) {
              ToggleFullscreen();
            } else if (key == SDLK_F12) {
              if (state_->TakeScreenshot()) ++stats_.screenshots;
            } else if (key == SDLK_PAGEDOWN || (ctrl && (key == SDLK_c || key == SDLK_PAUSE))) {
              if (running) machine.RequestBreak();
            } else if (key == SDLK_PAUSE || (key == SDLK_p && !ctrl && !alt)) {
              if (running) state_->SetPaused(!state_->paused);
            } else if (key == SDLK_m && !ctrl && !alt) {
              state_->ToggleMute();
            } else if (key == SDLK_PLUS || key == SDLK_EQUALS || key == SDLK_KP_PLUS) {
              state_->StepVolume(1);
            } else if (key == SDLK_MINUS || key == SDLK_KP_MINUS) {
              state_->StepVolume(-1);
            } else if (const auto machine_key = MachineKeyFor(key, mod);
                       machine_key && running && !state_->paused) {
              machine.PushKey(*machine_key);
              ++stats_.keys_sent;
            }
            break;
          }
          default:
            break;
        }
      } while (!stop && SDL_PollEvent(&event) != 0);
    }
    if (!stop) state_->PresentNewest();
  }

  join();
  {
    std::lock_guard lock(mailbox->mutex);
    stats_.frames_seen = mailbox->frames_seen;
  }
  stats_.frames_presented = state_->presented;
  if (failure) std::rethrow_exception(failure);
  return status;
}

int RunInWindow(Machine& machine, const std::function<int()>& run_programs,
                const WindowOptions& options) {
  Window window(options);
  return window.Run(machine, run_programs);
}

}  // namespace demopack::host

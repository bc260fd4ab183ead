#include "host/window.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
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

#include "display/closing_frame.h"
#include "host/audio_out.h"
#include "host/png_writer.h"
#include "host/sdl_hints.h"
#include "machine/keyboard_layout.h"
#include "package/front_end_commands.h"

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

// The key an SDL keycode names. The layout's character keys come as their character
// (a key types what its cap says) and are found by it on the US layout, as the key
// that carries the character; `shifted` when it is the character Shift gives there.
// Other keys come as their scancode, the key's HID usage.
struct KeyOfCode {
  std::uint16_t usage = 0;
  const keyboard::KeyRow* row = nullptr;  // null: a key the machine has no word for
  bool shifted = false;
};

std::optional<KeyOfCode> KeyOf(SDL_Keycode key) {
  if ((key & SDLK_SCANCODE_MASK) != 0) {
    const auto usage = static_cast<std::uint16_t>(key & ~SDLK_SCANCODE_MASK);
    return KeyOfCode{usage, keyboard::RowForUsage(usage), false};
  }
  if (key <= 0 || key > 0x7F) return std::nullopt;
  const auto found = keyboard::KeyForCharacter(static_cast<char>(key));
  if (found.row == nullptr) return std::nullopt;
  return KeyOfCode{found.row->usage, found.row, found.shifted};
}

unsigned ModifiersOf(std::uint16_t mod) {
  unsigned modifiers = 0;
  if ((mod & KMOD_SHIFT) != 0) modifiers |= package::kShift;
  if ((mod & KMOD_CTRL) != 0) modifiers |= package::kCtrl;
  if ((mod & KMOD_ALT) != 0) modifiers |= package::kAlt;
  if ((mod & KMOD_GUI) != 0) modifiers |= package::kMeta;
  return modifiers;
}

// Titles are UTF-8; SDL's X11 driver converts them through the C library's character
// type for Xlib. In the "C" locale a process starts in, that fails for the em dash:
// _NET_WM_NAME keeps the first title and WM_NAME gets the UTF-8 bytes read as
// Latin-1. So, before SDL's video starts: the user's locale when it is UTF-8, else
// C.UTF-8 (a locale of another character set would change what <cctype> says about
// bytes above 7Fh, which DOS names rely on). Called on the main thread.
void UseUtf8CharacterType() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    const auto utf8 = [] {
      const std::string_view codeset = nl_langinfo(CODESET);
      return codeset == "UTF-8" || codeset == "utf8";
    };
    if (std::setlocale(LC_CTYPE, "") != nullptr && utf8()) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && utf8()) return;
    std::setlocale(LC_CTYPE, before.c_str());
  });
}

// Where frame events leave the newest picture for the window. The frame observer
// writes it on the machine thread and the event loop reads it: the mutex is for that.
struct FrameMailbox {
  std::mutex mutex;
  display::DisplaySnapshot latest;
  std::uint64_t latest_frame = 0;  // its frame, counted from 1
  bool fresh = false;
  std::uint64_t frames_seen = 0;
  std::string program_name;
  std::atomic<bool> wake_pending{false};
  Uint32 wake_event = 0;
  // A step while paused: the clock runs to the next frame event, which pauses it again.
  // The mutex keeps a step's pause from landing after the window has resumed.
  std::mutex step_mutex;
  bool step_pending = false;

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
  const auto found = KeyOf(key);
  if (!found || found->row == nullptr) return std::nullopt;
  // Escape always ends the run in the window (package/front_end_commands.h).
  if (package::CommandForKey(found->usage, 0, package::FrontEnd::kWindow) ==
      package::FrontEndCommand::kQuit) {
    return std::nullopt;
  }
  const bool shift = (modifiers & KMOD_SHIFT) != 0 || found->shifted;
  return keyboard::BiosKey(*found->row, shift, (modifiers & KMOD_CAPS) != 0);
}

DisplayCheck CheckDisplay() {
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  const bool driver_asked = asked != nullptr && *asked != '\0';
  std::string display;
  if (IsNamed("WAYLAND_DISPLAY")) display = SDL_getenv("WAYLAND_DISPLAY");
  if (IsNamed("DISPLAY")) display = SDL_getenv("DISPLAY");
  if (!driver_asked && display.empty()) return {false, "no display found"};
  UseUtf8CharacterType();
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
  display::DisplaySnapshot drawing;
  display::DisplayFrame drawn;
  display::DisplayFrame shown;
  bool have_shown = false;
  std::atomic<std::uint64_t> shown_frame{0};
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
    std::uint64_t frame = 0;
    {
      std::lock_guard lock(mailbox.mutex);
      program_name = mailbox.program_name;
      if (!mailbox.fresh) return false;
      std::swap(mailbox.latest, drawing);
      frame = mailbox.latest_frame;
      mailbox.fresh = false;
    }
    display::RenderDisplay(drawing, drawn);
    if (have_shown && drawn == shown) {
      shown_frame = frame;
      return false;
    }
    EnsureTexture(drawn.width, drawn.height);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return false;
    display::ToArgb(drawn, display::ArgbPaletteOf(drawn.palette),
                    static_cast<std::uint32_t*>(pixels),
                    pitch / static_cast<int>(sizeof(std::uint32_t)));
    SDL_UnlockTexture(texture);
    Present();
    std::swap(shown, drawn);
    have_shown = true;
    shown_frame = frame;
    ++presented;
    return true;
  }

  // After the run, with the newest snapshot drawn: the closing frame, when the display
  // changed after the last frame (the logo a program leaves, what MEM printed).
  void PresentClosingFrame(const Machine& ended) {
    {
      std::lock_guard lock(mailbox.mutex);
      if (!display::ClosingFrame(ended, mailbox.frames_seen > 0 ? &drawing : nullptr)) return;
      display::CopySnapshot(ended, mailbox.latest);
      mailbox.latest_frame = ended.frames_started() + 1;
      mailbox.fresh = true;
    }
    PresentNewest();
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
      // Sound first, so the device takes no block the stopped clock would lag behind.
      if (audio != nullptr) audio->SetPaused(true);
      machine->clock().Pause();
    } else {
      std::lock_guard lock(mailbox.step_mutex);
      mailbox.step_pending = false;
      // Sound first: it waits for the clock to move, never the other way round.
      if (audio != nullptr) audio->SetPaused(false);
      machine->clock().Resume();
    }
  }

  // Paused: lets the machine run to its next frame event and stand again there.
  void StepFrame() {
    if (!paused || machine == nullptr) return;
    std::lock_guard lock(mailbox.step_mutex);
    if (mailbox.step_pending) return;  // one frame at a time
    mailbox.step_pending = true;
    machine->clock().Resume();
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
  UseUtf8CharacterType();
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

const display::DisplayFrame& Window::shown() const {
  return state_->shown;
}

std::uint64_t Window::shown_frame() const {
  return state_->shown_frame.load();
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
      [mailbox, &machine, audio = state_->audio, program_name = state_->options.program_name,
       first = state_->options.first_frame_event](const FrameEvent& event) {
        if (event.number < first) return;
        {
          // The frame a step ran to: the clock stands here again, and the sound the
          // device did not play meanwhile is made past it, so they stay together.
          std::lock_guard lock(mailbox->step_mutex);
          if (mailbox->step_pending) {
            mailbox->step_pending = false;
            machine.clock().Pause();
            if (audio != nullptr) audio->RenderPast(event.at);
          }
        }
        std::string name = program_name ? program_name() : std::string();
        std::lock_guard lock(mailbox->mutex);
        display::CopySnapshot(event, mailbox->latest);
        mailbox->latest_frame = event.number + 1;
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
    state_->PresentClosingFrame(machine);
    state_->UpdateTitle();
  };
  while (!stop) {
    // A stop from outside after the run (Ctrl+C or SIGTERM while the window is kept
    // open) closes the window: one signal, as during the run.
    if (joined && machine.stop_requested()) break;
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
            const bool running = !joined;
            const auto found = KeyOf(key);
            const auto command =
                found ? package::CommandForKey(
                            found->usage, ModifiersOf(mod) | (found->shifted ? package::kShift : 0),
                            package::FrontEnd::kWindow)
                      : std::nullopt;
            if (command) {
              switch (*command) {
                case package::FrontEndCommand::kQuit:
                  stop = true;
                  break;
                case package::FrontEndCommand::kFullScreen:
                  ToggleFullscreen();
                  break;
                case package::FrontEndCommand::kScreenshot:
                  if (state_->TakeScreenshot()) ++stats_.screenshots;
                  break;
                case package::FrontEndCommand::kSkip:
                  if (running) machine.RequestBreak();
                  break;
                case package::FrontEndCommand::kPause:
                  // Not while the run still goes quietly to its first frame on virtual time.
                  if (running && machine.clock().mode() == Clock::Mode::kRealTime) {
                    state_->SetPaused(!state_->paused);
                  }
                  break;
                case package::FrontEndCommand::kMute:
                  state_->ToggleMute();
                  break;
                case package::FrontEndCommand::kVolumeUp:
                  state_->StepVolume(1);
                  break;
                case package::FrontEndCommand::kVolumeDown:
                  state_->StepVolume(-1);
                  break;
                case package::FrontEndCommand::kStep:
                  if (!running) break;
                  if (state_->paused) {
                    state_->StepFrame();
                  } else if (const auto machine_key = MachineKeyFor(key, mod)) {
                    machine.PushKey(*machine_key);  // running, the key is the machine's
                    ++stats_.keys_sent;
                  }
                  break;
              }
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

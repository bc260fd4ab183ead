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
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "display/closing_frame.h"
#include "display/text_font.h"
#include "host/audio_out.h"
#include "host/png_writer.h"
#include "host/real_time_pacer.h"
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

// The starting size is 4:3, not 320x200, because PictureAreaFor gives the picture that shape;
// scale 3 opens 960x720.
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

// SDL marks keys without a character by a high bit over the scancode: F1 arrives as that bit plus
// 58 and leaves as usage 58. Such a key is returned even when its row is null, so it can still
// name a command. Keycode 0 and characters above 7Fh give nothing.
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

// The KMOD masks cover the left and right keys together. Caps Lock and Num Lock are left out, so
// they do not change which command a key names.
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
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    const auto utf8 = [] {
      const std::string_view codeset = nl_langinfo(CODESET);
      return codeset == "UTF-8" || codeset == "utf8";
    };
    if (std::setlocale(LC_CTYPE, "") != nullptr && utf8()) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && utf8()) return;
    // Neither locale was UTF-8, and the attempts may have switched the character type, so the
    // former one is put back.
    std::setlocale(LC_CTYPE, before.c_str());
  });
}

// Where frame events leave their pictures for the window, each with its tick, to be
// shown when its sound is heard. The frame observer writes on the machine thread and
// the event loop reads: the mutex is for that.
struct FrameMailbox {
  struct Frame {
    display::DisplaySnapshot snapshot;
    std::uint64_t number = 0;  // counted from 1
    Ticks at = 0;
  };
  // The pacer keeps the machine within its lead of the listener: a few frames wait here.
  static constexpr std::size_t kMaxWaiting = 64;

  std::mutex mutex;
  std::deque<Frame> waiting;
  std::vector<display::DisplaySnapshot> spare;  // snapshots to reuse
  std::uint64_t frames_seen = 0;
  std::string program_name;
  // Atomic because the event loop clears it without taking the mutex.
  std::atomic<bool> wake_pending{false};
  Uint32 wake_event = 0;

  // Posts at most one wake event until the loop has taken it, so a fast machine cannot fill SDL's
  // queue. With wake_event 0 nothing is posted, and the loop finds new frames when its wait times
  // out.
  void Wake() {
    if (wake_event == 0 || wake_pending.exchange(true)) return;
    SDL_Event event{};
    event.type = wake_event;
    SDL_PushEvent(&event);
  }

  // Under mutex.
  Frame& Add() {
    if (waiting.size() == kMaxWaiting) {
      spare.push_back(std::move(waiting.front().snapshot));
      waiting.pop_front();
    }
    waiting.emplace_back();
    if (!spare.empty()) {
      waiting.back().snapshot = std::move(spare.back());
      spare.pop_back();
    }
    return waiting.back();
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

// Ctrl, Alt and GUI combinations give nothing here. A character that needs Shift on the US layout
// sets shift by itself: a keycap typing '!' unshifted counts as the 1 key with Shift held.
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

// Finds out whether a window could open by starting SDL's video and stopping it again. With no
// driver asked for and no display named, it answers before touching SDL. The display name serves
// the message as well, where DISPLAY wins over WAYLAND_DISPLAY if both are set.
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
  // Copied before the subsystem is shut down, since the name belongs to SDL.
  const std::string driver = current == nullptr ? "" : current;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // An invisible driver counts only when it was asked for by name: SDL_VIDEODRIVER=dummy passes,
  // while SDL falling back to it unasked is reported as no display.
  if (IsInvisibleDriver(driver) && !(driver_asked && driver == asked)) return {false, cannot};
  return {true, {}};
}

bool DisplayAvailable() {
  return CheckDisplay().available;
}

int WindowScaleFor(int scale, int usable_width, int usable_height) {
  if (usable_width <= 0 || usable_height <= 0) return scale;
  while (scale > 1 && (kBaseWidth * scale > usable_width || kBaseHeight * scale > usable_height)) {
    --scale;
  }
  return scale;
}

// Places the picture centred in the output, at 4:3 whatever its own resolution. An empty area
// comes back when a size is zero or negative, which also keeps the divisions below from dividing
// by zero.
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
    // Tries the widest whole-number scale first and takes the first one with a height that fits.
    // For 320x200 in 640x480, kx 2 wants 2.4 lines a pixel; 3 would need 600 lines, so 2 is taken
    // and the picture is 640x400 at (0, 40).
    for (int kx = output_width / picture_width; kx >= 1; --kx) {
      const double exact = kx / aspect;
      int best = 0;
      for (const int ky : {static_cast<int>(std::floor(exact)), static_cast<int>(std::ceil(exact))}) {
        if (ky < 1 || static_cast<long>(ky) * picture_height > output_height) continue;
        // Of the two whole heights around the exact one, the nearer wins, and a tie keeps the
        // smaller because floor comes first.
        if (best == 0 || std::abs(ky - exact) < std::abs(best - exact)) best = ky;
      }
      if (best != 0) return centred(kx * picture_width, best * picture_height);
    }
    // Smaller than one machine pixel a pixel: scale as without integer scaling.
  }
  // Compares the output's shape with 4:3 without dividing. An 800x800 output is limited by its
  // width and gets 800x600 at (0, 100); 1920x1080 is limited by its height and gets 1440x1080 at
  // (240, 0).
  if (static_cast<long>(output_width) * 3 <= static_cast<long>(output_height) * 4) {
    return centred(output_width, output_width * 3 / 4);
  }
  return centred(output_height * 4 / 3, output_height);
}

// Claims the first free number by creating an empty file, which the caller then fills or removes.
// The result is empty when all 9999 names are taken or the folder refuses a new file.
std::optional<std::filesystem::path> ReserveScreenshotName(const std::filesystem::path& folder) {
  constexpr int kMaxShots = 9999;
  for (int n = 1; n <= kMaxShots; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "demopack-%04d.png", n);
    const auto path = folder / name;
    // O_EXCL makes the test and the creation one step, so two processes sharing a folder cannot
    // claim the same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another number; a missing folder or a lack of permission would
    // fail the same way 9999 times.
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
  FrameMailbox::Frame due;  // the frame shown last, as it came
  display::DisplayFrame drawn;
  display::DisplayFrame shown;
  bool have_shown = false;
  std::atomic<std::uint64_t> shown_frame{0};
  std::uint64_t presented = 0;

  Machine* machine = nullptr;
  AudioOut* audio = nullptr;
  RealTimePacer* pacer = nullptr;
  bool finished = false;
  std::optional<std::uint64_t> sought;  // the frame a seek key asked for
  // Until the run sought shows its first frame, seek keys count from the frame sought.
  std::optional<std::uint64_t> seek_base;
  std::uint64_t runs = 0;  // Run calls so far
  std::uint64_t seek_base_run = 0;  // the Run the seek base is for
  std::chrono::steady_clock::time_point overlay_until;  // after a seek
  std::string overlay_shown;  // the overlay on the picture on screen
  std::string program_name;
  std::string notice;
  std::chrono::steady_clock::time_point notice_until;
  mutable std::mutex title_mutex;  // title() may be read from any thread
  std::string title;

  void ToggleFullscreen();
  Registration WatchFrames(Machine& watched);
  void ShowTheEnd(const Machine& ended);

  // Textures belong to the renderer and the renderer to the window, so they are released in that
  // order.
  ~State() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
  }

  // The texture is rebuilt only when the picture's size changes, for instance when a program
  // switches its display mode.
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

  // Draws the texture as it stands, so an exposed or resized window can be repainted without a new
  // frame. Before the first frame there is no texture and the window is just black.
  void Present() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture != nullptr) {
      int output_width = 0;
      int output_height = 0;
      // The window may be high-DPI, where its size in pixels differs from its nominal size; the
      // placement needs pixels.
      SDL_GetRendererOutputSize(renderer, &output_width, &output_height);
      const auto area = PictureAreaFor(output_width, output_height, texture_width,
                                       texture_height, options.integer_scaling);
      const SDL_Rect target{area.x, area.y, area.width, area.height};
      SDL_RenderCopy(renderer, texture, nullptr, &target);
    }
    SDL_RenderPresent(renderer);
  }

  // The frame to show now: the newest whose sound the listener has reached, or the
  // newest of all when the run stands (paused, ended) or has not started in real time.
  // Takes it and those before it; false when none is due. Under mailbox.mutex.
  bool TakeDueLocked(bool all, FrameMailbox::Frame& into) {
    const std::optional<Ticks> heard = pacer != nullptr ? pacer->Heard() : std::nullopt;
    const bool every = all || !heard || pacer->paused();
    bool any = false;
    while (!mailbox.waiting.empty() && (every || mailbox.waiting.front().at <= *heard)) {
      std::swap(into, mailbox.waiting.front());
      mailbox.spare.push_back(std::move(mailbox.waiting.front().snapshot));
      mailbox.waiting.pop_front();
      any = true;
    }
    return any;
  }

  // How long the event loop may sleep before the next waiting frame is due.
  int MillisecondsToNextFrame() {
    std::optional<Ticks> next;
    {
      std::lock_guard lock(mailbox.mutex);
      if (!mailbox.waiting.empty()) next = mailbox.waiting.front().at;
    }
    if (!next) return kIdleWaitMs;
    const std::optional<Ticks> heard = pacer != nullptr ? pacer->Heard() : std::nullopt;
    if (!heard || pacer->paused() || *next <= *heard) return 0;
    const auto ms = (*next - *heard) * 1000 / timing::kDotClockHz + 1;
    return static_cast<int>(std::min<Ticks>(ms, kIdleWaitMs));
  }

  // The line over the picture while paused and for a moment after a seek: the frame
  // on screen, its machine time and its program.
  std::string OverlayText() const {
    const bool show = (pacer != nullptr && pacer->paused()) ||
                      std::chrono::steady_clock::now() < overlay_until;
    if (!show || !have_shown) return {};
    const double seconds = static_cast<double>(due.at) / static_cast<double>(timing::kDotClockHz);
    char line[96];
    std::snprintf(line, sizeof line, " frame %llu  %02d:%04.1f  %s ",
                  static_cast<unsigned long long>(due.number), static_cast<int>(seconds / 60),
                  std::fmod(seconds, 60.0), program_name.c_str());
    return line;
  }

  // Draws `frame` with `overlay` over its bottom rows into the texture and shows it.
  bool Upload(const display::DisplayFrame& frame, const std::string& overlay) {
    EnsureTexture(frame.width, frame.height);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return false;
    const int pitch_pixels = pitch / static_cast<int>(sizeof(std::uint32_t));
    auto* argb = static_cast<std::uint32_t*>(pixels);
    display::ToArgb(frame, display::ArgbPaletteOf(frame.palette), argb, pitch_pixels);
    DrawOverlay(overlay, frame.width, frame.height, argb, pitch_pixels);
    SDL_UnlockTexture(texture);
    Present();
    overlay_shown = overlay;
    return true;
  }

  // White characters of our own font on black, along the picture's bottom rows.
  static void DrawOverlay(const std::string& text, int width, int height, std::uint32_t* argb,
                          int pitch_pixels) {
    if (text.empty() || height < display::kGlyphHeight) return;
    const int top = height - display::kGlyphHeight;
    const int columns = std::min<int>(static_cast<int>(text.size()), width / display::kGlyphWidth);
    for (int row = 0; row < display::kGlyphHeight; ++row) {
      std::uint32_t* line = argb + static_cast<std::ptrdiff_t>(top + row) * pitch_pixels;
      for (int c = 0; c < columns; ++c) {
        const auto bits = display::GlyphFor(static_cast<std::uint8_t>(text[static_cast<std::size_t>(c)]))[static_cast<std::size_t>(row)];
        for (int x = 0; x < display::kGlyphWidth; ++x) {
          const bool on = (bits & (0x80 >> x)) != 0;
          line[c * display::kGlyphWidth + x] = on ? 0xFFFFFFFFu : 0xFF000000u;
        }
      }
    }
  }

  // Shows the frame that is due if it differs from the picture on screen (or the
  // overlay changed); with `all`, the newest that came.
  bool PresentDue(bool all = false) {
    bool took = false;
    {
      std::lock_guard lock(mailbox.mutex);
      program_name = mailbox.program_name;
      took = TakeDueLocked(all, due);
    }
    if (took && seek_base && seek_base_run == runs) seek_base.reset();
    const std::string overlay = OverlayText();
    if (!took) return have_shown && overlay != overlay_shown && Upload(shown, overlay);
    display::RenderDisplay(due.snapshot, drawn);
    if (have_shown && drawn == shown && overlay == overlay_shown) {
      shown_frame = due.number;
      return false;
    }
    if (!Upload(drawn, overlay)) return false;
    std::swap(shown, drawn);
    have_shown = true;
    shown_frame = due.number;
    ++presented;
    return true;
  }

  // After the run, with every frame shown: the closing frame, when the display changed
  // after the last frame (the logo a program leaves, what MEM printed).
  void PresentClosingFrame(const Machine& ended) {
    {
      std::lock_guard lock(mailbox.mutex);
      if (!display::ClosingFrame(ended, mailbox.frames_seen > 0 ? &due.snapshot : nullptr)) return;
      auto& frame = mailbox.Add();
      display::CopySnapshot(ended, frame.snapshot);
      frame.number = ended.frames_started() + 1;
      frame.at = ended.clock().Now();
    }
    PresentDue(true);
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
    if (pacer != nullptr && pacer->paused()) add("paused");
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
    // The loop comes here on every turn; an unchanged title stops before SDL is called.
    if (next == title) return;
    title = std::move(next);
    SDL_SetWindowTitle(window, title.c_str());
  }

  // Changing the volume also ends a mute, so the percentage in the notice is what is heard.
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
    PresentDue();  // the picture due, even if it came with this key press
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
  const int asked = std::max(1, options.scale);
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
  const int scale = WindowScaleFor(asked, usable.w, usable.h);
  if (scale != asked) {
    std::cerr << "demopack: --scale " << asked << " (" << kBaseWidth * asked << "x"
              << kBaseHeight * asked << ") is larger than the screen's " << usable.w << "x"
              << usable.h << "; the window opens at scale " << scale << " ("
              << kBaseWidth * scale << "x" << kBaseHeight * scale << ")\n";
  }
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
  // The texture, renderer and window have to go while SDL's video is still running.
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

// The pointer is borrowed: it must stay valid while the window uses it. Null is allowed, and the
// volume and mute keys then answer "no sound".
void Window::ControlAudio(AudioOut* audio) {
  state_->audio = audio;
}



bool Window::paused() const {
  return state_->pacer != nullptr && state_->pacer->paused();
}

// Asked of SDL each time instead of being remembered, so ToggleFullscreen starts from the mode the
// window is really in.
bool Window::fullscreen() const {
  return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void Window::ToggleFullscreen() {
  state_->ToggleFullscreen();
}

namespace {

// The run's programs on a thread of their own; the window's thread waits for nothing
// of it but its end.
class MachineThread {
 public:
  MachineThread(Machine& machine, RealTimePacer& pacer, FrameMailbox& mailbox,
                const std::function<int()>& run_programs)
      : machine_(machine), thread_([this, &pacer, &mailbox, &run_programs] {
          try {
            status_ = run_programs();
            pacer.Finish();  // the last frames are shown with their sound
          } catch (const MachineStopped&) {
            status_ = 0;
          } catch (...) {
            failure_ = std::current_exception();
          }
          done_ = true;
          std::lock_guard lock(mailbox.mutex);
          mailbox.Wake();
        }) {}
  ~MachineThread() { Join(); }
  MachineThread(const MachineThread&) = delete;
  MachineThread& operator=(const MachineThread&) = delete;

  bool done() const { return done_.load(); }
  bool joined() const { return joined_; }
  // Stops a machine that still runs and waits for the thread; false when it was joined.
  bool Join() {
    if (joined_) return false;
    if (!done_) machine_.RequestStop();
    thread_.join();
    joined_ = true;
    return true;
  }
  int status() const { return status_; }
  std::exception_ptr failure() const { return failure_; }

 private:
  Machine& machine_;
  std::atomic<bool> done_{false};
  bool joined_ = false;
  int status_ = 0;
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once the rest is there
};

// A quit waits for the machine to take it at a frame boundary; a machine that shows no
// frame for this long is stopped where it stands.
constexpr auto kQuitGrace = std::chrono::seconds(2);

}  // namespace

// The window's part of a run: the keys it keeps for itself and the ones it passes to
// the machine, through the pacer, at a frame boundary.
struct Window::Controls {
  State& state;
  WindowStats& stats;
  RealTimePacer& pacer;
  const MachineThread& thread;
  bool stop = false;  // the event loop ends
  std::optional<std::chrono::steady_clock::time_point> quit_until;

  bool running() const { return !thread.joined() && !thread.done(); }

  void Quit() {
    if (!running()) {
      stop = true;
      return;
    }
    if (quit_until) return;
    pacer.Post(package::InputKind::kQuit);
    quit_until = std::chrono::steady_clock::now() + kQuitGrace;
  }

  void ToMachine(SDL_Keycode key, std::uint16_t mod) {
    const auto machine_key = MachineKeyFor(key, mod);
    if (!machine_key || !running() || pacer.pause_wanted()) return;
    pacer.Post(package::InputKind::kKey, *machine_key);
    ++stats.keys_sent;
  }

  void Command(package::FrontEndCommand command, SDL_Keycode key, std::uint16_t mod) {
    using package::FrontEndCommand;
    switch (command) {
      case FrontEndCommand::kQuit:
        return Quit();
      case FrontEndCommand::kFullScreen:
        return state.ToggleFullscreen();
      case FrontEndCommand::kScreenshot:
        if (state.TakeScreenshot()) ++stats.screenshots;
        return;
      case FrontEndCommand::kSkip:
        if (running()) pacer.Post(package::InputKind::kSkip);
        return;
      case FrontEndCommand::kPause:
        // Not while the run still goes quietly to its first frame.
        if (running() && pacer.started()) {
          pacer.Post(pacer.pause_wanted() ? package::InputKind::kResume : package::InputKind::kPause);
        }
        return;
      case FrontEndCommand::kMute:
        return state.ToggleMute();
      case FrontEndCommand::kVolumeUp:
        return state.StepVolume(1);
      case FrontEndCommand::kVolumeDown:
        return state.StepVolume(-1);
      case FrontEndCommand::kStep:
        // Paused, one frame on; running, the key is the machine's.
        if (!pacer.pause_wanted()) return ToMachine(key, mod);
        if (running()) pacer.Post(package::InputKind::kStep);
        return;
      case FrontEndCommand::kSeekBack:
      case FrontEndCommand::kSeekOn:
      case FrontEndCommand::kSeekStart:
      case FrontEndCommand::kSeekEnd:
      case FrontEndCommand::kProgramBack:
      case FrontEndCommand::kProgramOn:
        // A window that does not seek leaves the keys to the machine.
        if (!state.options.seek_to) return ToMachine(key, mod);
        return Seek(command);
    }
  }

  // The run ends here (its closing frame unshown) and the caller goes on with the run
  // sought, in this window.
  void Seek(package::FrontEndCommand command) {
    if (state.sought) return;
    const auto from = state.seek_base.value_or(state.shown_frame.load());
    const auto target = state.options.seek_to(command, from);
    if (!target) return;
    state.sought = *target;
    state.seek_base = *target;
    state.seek_base_run = state.runs + 1;
    state.overlay_until = std::chrono::steady_clock::now() + kNoticeTime;
    if (running()) {
      state.machine->RequestStop();
    } else {
      stop = true;
    }
  }

  void Key(const SDL_KeyboardEvent& event) {
    if (event.repeat != 0) return;
    const SDL_Keycode key = event.keysym.sym;
    const std::uint16_t mod = event.keysym.mod;
    const auto found = KeyOf(key);
    const auto command =
        found ? package::CommandForKey(found->usage,
                                       ModifiersOf(mod) | (found->shifted ? package::kShift : 0),
                                       package::FrontEnd::kWindow)
              : std::nullopt;
    if (command) return Command(*command, key, mod);
    ToMachine(key, mod);
  }

  void Event(const SDL_Event& event) {
    if (event.type == state.mailbox.wake_event && state.mailbox.wake_event != 0) {
      state.mailbox.wake_pending = false;
      return;
    }
    switch (event.type) {
      case SDL_QUIT:
        return Quit();
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          state.Present();
        }
        return;
      case SDL_KEYDOWN:
        return Key(event.key);
      default:
        return;
    }
  }

  // Handles what came, waiting for it at most until the next frame is due.
  void HandleEvents() {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, state.MillisecondsToNextFrame()) == 0) return;
    do {
      Event(event);
    } while (!stop && SDL_PollEvent(&event) != 0);
  }

  bool QuitOverdue() const { return quit_until && std::chrono::steady_clock::now() > *quit_until; }
};

void Window::State::ToggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

Registration Window::State::WatchFrames(Machine& watched) {
  return watched.AddFrameObserver(
      [this, name_of = options.program_name, first = options.first_frame_event](const FrameEvent& event) {
        if (event.number < first) return;
        std::string name = name_of ? name_of() : std::string();
        std::lock_guard lock(mailbox.mutex);
        auto& frame = mailbox.Add();
        display::CopySnapshot(event, frame.snapshot);
        frame.number = event.number + 1;
        frame.at = event.at;
        mailbox.program_name = std::move(name);
        ++mailbox.frames_seen;
        mailbox.Wake();
      });
}

// The machine ended: every frame it made shown, then its closing frame.
void Window::State::ShowTheEnd(const Machine& ended) {
  PresentDue(true);
  PresentClosingFrame(ended);
  UpdateTitle();
}

int Window::Run(Machine& machine, const std::function<int()>& run_programs) {
  State& state = *state_;
  state.machine = &machine;
  ++state.runs;
  state.sought.reset();
  state.finished = false;
  {
    std::lock_guard lock(state.mailbox.mutex);  // what a run left for a seek away from it
    while (!state.mailbox.waiting.empty()) {
      state.mailbox.spare.push_back(std::move(state.mailbox.waiting.front().snapshot));
      state.mailbox.waiting.pop_front();
    }
  }
  // Ends once the machine thread is joined, before Run returns. First, so the frame the
  // pacer holds the machine at is the window's newest.
  Registration frames = state.WatchFrames(machine);
  RealTimePacer pacer(machine, state.audio, state.options.first_frame_event);
  if (state.options.input_listener) pacer.OnInput(state.options.input_listener);
  if (state.options.on_real_time) pacer.OnStart(state.options.on_real_time);
  state.pacer = &pacer;
  machine.SetLiveKeyboard(true);
  MachineThread thread(machine, *state.pacer, state.mailbox, run_programs);
  Controls controls{state, stats_, *state.pacer, thread, false, std::nullopt};
  const auto finish = [&] {
    if (!thread.Join()) return;
    frames.Reset();
    machine.SetLiveKeyboard(false);
    if (!state.sought) state.ShowTheEnd(machine);
  };
  while (!controls.stop) {
    // A stop from outside after the run (Ctrl+C or SIGTERM while the window is kept
    // open) closes the window: one signal, as during the run.
    if (thread.joined() && machine.stop_requested()) break;
    if (thread.done() && !thread.joined()) {
      finish();
      if (state.sought) break;  // the caller goes on with the run sought
      // A stop from outside (Ctrl+C in the terminal) closes a kept window too.
      if (thread.failure() || !state.options.keep_open || machine.stop_requested()) break;
      state.finished = true;
    }
    if (controls.QuitOverdue()) machine.RequestStop();
    state.UpdateTitle();
    controls.HandleEvents();
    if (!controls.stop) state.PresentDue();
  }
  finish();
  {
    std::lock_guard lock(state.mailbox.mutex);
    stats_.frames_seen = state.mailbox.frames_seen;
  }
  stats_.frames_presented = state.presented;
  stats_.stalls = pacer.stalls();
  state.pacer = nullptr;
  if (thread.failure()) std::rethrow_exception(thread.failure());
  return thread.status();
}

std::optional<std::uint64_t> Window::sought() const { return state_->sought; }

void Window::ShowFrom(std::uint64_t first_frame_event) { state_->options.first_frame_event = first_frame_event; }

int RunInWindow(Machine& machine, const std::function<int()>& run_programs,
                const WindowOptions& options) {
  // The window lives only for this call and closes on return as well as when Run throws.
  Window window(options);
  return window.Run(machine, run_programs);
}

}  // namespace demopack::host

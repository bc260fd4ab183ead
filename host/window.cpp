#include "host/window.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "host/display_image.h"

namespace demopack::host {

namespace {

// How long the event loop sleeps when nothing happens; frames and the end of the run
// wake it earlier through its own event.
constexpr int kIdleWaitMs = 100;

constexpr std::uint16_t kEnterKey = 0x1C0D;
constexpr std::uint16_t kSpaceKey = 0x3920;

// PC keyboard scan codes (set 1) of the letter keys, a to z.
constexpr std::uint8_t kLetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

std::uint16_t MachineKey(std::uint8_t scan_code, char ascii) {
  return static_cast<std::uint16_t>(scan_code << 8 | static_cast<std::uint8_t>(ascii));
}

// Where frame events leave the newest picture for the window. Shared with the frame
// observer, which outlives the window inside the machine.
struct FrameMailbox {
  std::mutex mutex;
  DisplaySnapshot latest;
  bool fresh = false;
  bool open = true;
  std::uint64_t frames_seen = 0;
  std::atomic<bool> wake_pending{false};
  Uint32 wake_event = 0;

  void Wake() {
    if (wake_event == 0 || wake_pending.exchange(true)) return;
    SDL_Event event{};
    event.type = wake_event;
    SDL_PushEvent(&event);
  }
};

}  // namespace

std::optional<std::uint16_t> MachineKeyFor(SDL_Keycode key, std::uint16_t modifiers) {
  if (key >= SDLK_a && key <= SDLK_z) {
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    const bool caps = (modifiers & KMOD_CAPS) != 0;
    const auto offset = static_cast<std::size_t>(key - SDLK_a);
    const char base = shift != caps ? 'A' : 'a';
    return MachineKey(kLetterScanCodes[offset],
                      static_cast<char>(base + static_cast<char>(offset)));
  }
  if (key >= SDLK_0 && key <= SDLK_9) {
    const int digit = key - SDLK_0;
    const auto scan = static_cast<std::uint8_t>(digit == 0 ? 0x0B : 0x01 + digit);
    return MachineKey(scan, static_cast<char>('0' + digit));
  }
  if (key == SDLK_RETURN || key == SDLK_KP_ENTER) return kEnterKey;
  if (key == SDLK_SPACE) return kSpaceKey;
  return std::nullopt;
}

bool DisplayAvailable() {
  const char* driver = SDL_getenv("SDL_VIDEODRIVER");
  if (driver == nullptr || *driver == '\0') {
    const char* x11 = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    const bool named = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
    if (!named) return false;
  }
  SDL_SetMainReady();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return true;
}

struct Window::State {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_width = 0;
  int texture_height = 0;
  std::shared_ptr<FrameMailbox> mailbox = std::make_shared<FrameMailbox>();
  DisplaySnapshot drawing;
  DisplayFrame drawn;
  DisplayFrame shown;
  bool have_shown = false;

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
    // 4:3 whatever the picture's pixel count: 320x200 and 640x400 both fill a 4:3 area.
    SDL_RenderSetLogicalSize(renderer, width, width * 3 / 4);
  }

  void Present() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture != nullptr) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  }

  // Shows the newest snapshot if it differs from the picture on screen.
  bool PresentNewest() {
    {
      std::lock_guard lock(mailbox->mutex);
      if (!mailbox->fresh) return false;
      std::swap(mailbox->latest, drawing);
      mailbox->fresh = false;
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
    return true;
  }
};

Window::Window(const WindowOptions& options) : state_(std::make_unique<State>()) {
  SDL_SetMainReady();
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    throw std::runtime_error(std::string("window: no display: ") + SDL_GetError());
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  state_->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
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
  state_->mailbox->wake_event = wake == static_cast<Uint32>(-1) ? 0 : wake;
  state_->Present();
}

Window::~Window() {
  if (state_ == nullptr) return;
  {
    std::lock_guard lock(state_->mailbox->mutex);
    state_->mailbox->open = false;
  }
  state_.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::fullscreen() const {
  return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void Window::ToggleFullscreen() {
  SDL_SetWindowFullscreen(state_->window, fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

int Window::Run(Machine& machine, const std::function<int()>& run_programs) {
  std::shared_ptr<FrameMailbox> mailbox = state_->mailbox;
  machine.AddFrameObserver([mailbox](const FrameEvent& event) {
    {
      std::lock_guard lock(mailbox->mutex);
      if (!mailbox->open) return;
      CopySnapshot(event, mailbox->latest);
      mailbox->fresh = true;
      ++mailbox->frames_seen;
      mailbox->Wake();
    }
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
  while (!done && !stop) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, kIdleWaitMs) == 0) continue;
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
          const bool alt_enter =
              (key == SDLK_RETURN || key == SDLK_KP_ENTER) && (mod & KMOD_ALT) != 0;
          if (key == SDLK_ESCAPE) {
            stop = true;
          } else if (key == SDLK_F11 || alt_enter) {
            ToggleFullscreen();
          } else if (const auto machine_key = MachineKeyFor(key, mod)) {
            machine.PushKey(*machine_key);
            ++stats_.keys_sent;
          }
          break;
        }
        default:
          break;
      }
    } while (!stop && SDL_PollEvent(&event) != 0);
    if (!stop && state_->PresentNewest()) ++stats_.frames_presented;
  }

  if (!done) machine.RequestStop();
  machine_thread.join();
  machine.SetLiveKeyboard(false);
  {
    std::lock_guard lock(mailbox->mutex);
    stats_.frames_seen = mailbox->frames_seen;
  }
  if (state_->PresentNewest()) ++stats_.frames_presented;
  if (failure) std::rethrow_exception(failure);
  return status;
}

int RunInWindow(Machine& machine, const std::function<int()>& run_programs,
                const WindowOptions& options) {
  Window window(options);
  return window.Run(machine, run_programs);
}

}  // namespace demopack::host

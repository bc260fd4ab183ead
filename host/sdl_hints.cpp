#include "host/sdl_hints.h"

#include <SDL.h>

#include <cstring>

namespace demopack::host {

namespace {

void SetHintIfChanged(const char* name, const char* value) {
  const char* current = SDL_GetHint(name);
  if (current != nullptr && std::strcmp(current, value) == 0) return;
  SDL_SetHint(name, value);
}

bool IsNamed(const char* variable) {
  const char* value = SDL_getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

void SetSdlHints() {
  SetHintIfChanged(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SetHintIfChanged(SDL_HINT_RENDER_VSYNC, "1");
  // A Wayland attempt without a Wayland display prints the library's own complaint,
  // and a display that does not answer must fail rather than fall back to SDL's
  // invisible drivers.
  if (IsNamed("SDL_VIDEODRIVER")) return;
  const bool x11 = IsNamed("DISPLAY");
  const bool wayland = IsNamed("WAYLAND_DISPLAY");
  if (x11 && wayland) {
    SetHintIfChanged(SDL_HINT_VIDEODRIVER, "wayland,x11");
  } else if (x11) {
    SetHintIfChanged(SDL_HINT_VIDEODRIVER, "x11");
  } else if (wayland) {
    SetHintIfChanged(SDL_HINT_VIDEODRIVER, "wayland");
  }
}

}  // namespace demopack::host

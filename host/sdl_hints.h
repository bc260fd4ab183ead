#pragma once
// The SDL hints demopack runs with.
//
// SDL's hint list is not safe to change while SDL's own threads read it (an audio
// device's thread does as it starts). So every hint the window and the audio device use
// is set here, before either opens, and a hint is written again only when its value
// changes.

namespace demopack::host {

// Nearest-neighbour scaling, vsync, and (unless SDL_VIDEODRIVER picks a driver) only the
// kind of display that DISPLAY or WAYLAND_DISPLAY names.
void SetSdlHints();

}  // namespace demopack::host

#pragma once
// The closing frame. When a run ends, what the display shows may be newer than the
// last frame event: a program that draws and exits without waiting for a retrace (the
// logo), a shell that printed (MEM, ECHO). That picture counts as one more frame when
// it differs from the last frame shown or, with none shown, from the picture a machine
// starts with. Every output and front end ends its run with this rule: the raw
// capture, the video and PNG recorder, the window and the page.

#include <optional>

#include "display/display_image.h"
#include "machine/machine.h"

namespace demopack::display {

// What a machine shows before anything has run.
const DisplayFrame& StartPicture();

// The display's picture when a run ends, if it counts as one more frame after `last`
// (the last frame event's picture; null when there was none).
std::optional<DisplayFrame> ClosingFrame(const Machine& machine, const DisplayFrame* last);
// The same for the snapshot kept of the last frame event.
std::optional<DisplayFrame> ClosingFrame(const Machine& machine, const DisplaySnapshot* last);

}  // namespace demopack::display

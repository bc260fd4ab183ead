/*
 * Decides whether a machine's present picture adds a frame by drawing it and comparing size,
 * pixels and palette with the last one.
 */
#include "display/closing_frame.h"

namespace demopack::display {

const DisplayFrame& StartPicture() {
  // Drawn once, on first use, and shared by later calls.
  static const DisplayFrame picture = [] {
    const Machine fresh;
    return RenderDisplay(fresh);
  }();
  return picture;
}

std::optional<DisplayFrame> ClosingFrame(const Machine& machine, const DisplayFrame* last) {
  DisplayFrame now = RenderDisplay(machine);
  if (now == (last != nullptr ? *last : StartPicture())) return std::nullopt;
  return now;
}

std::optional<DisplayFrame> ClosingFrame(const Machine& machine, const DisplaySnapshot* last) {
  // The cast picks the other overload; a bare nullptr would fit both.
  if (last == nullptr) return ClosingFrame(machine, static_cast<const DisplayFrame*>(nullptr));
  DisplayFrame shown;
  RenderDisplay(*last, shown);
  return ClosingFrame(machine, &shown);
}

}  // namespace demopack::display

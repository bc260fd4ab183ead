#pragma once
// Small helpers for the zoom tests: a frame buffer of their own, field geometry and the
// divisor sequence as the program walks it.

#include <cstdint>
#include <vector>

#include "hypzoom/render.h"

namespace demopack::hypzoom::testing {

struct FrameImage {
  std::vector<std::uint8_t> bytes;

  explicit FrameImage(std::uint8_t fill = 0) : bytes(vga::kFrameBytes, fill) {}
  FrameBytes view() { return FrameBytes{bytes.data(), vga::kFrameBytes}; }
  std::uint8_t At(int row, int column) const {
    return bytes[static_cast<std::size_t>(row * vga::kWidth + column)];
  }
  std::uint8_t& At(int row, int column) {
    return bytes[static_cast<std::size_t>(row * vga::kWidth + column)];
  }
};

// The pixels RenderFrame rewrites every frame: rows 99-199 but 149, columns 80-239.
inline bool InDrawnField(int row, int column) {
  return row >= field::kTopRow && row <= field::kBottomRow && row != field::kAxisRow &&
         column >= field::kLeftColumn && column <= field::kRightColumn;
}

// The divisor of each frame from frame 0 on.
inline std::vector<std::uint16_t> DivisorSequence(std::size_t frames) {
  std::vector<std::uint16_t> out;
  ZoomState zoom;
  for (std::size_t i = 0; i < frames; ++i) {
    out.push_back(zoom.divisor);
    zoom = StepDivisor(zoom);
  }
  return out;
}

}  // namespace demopack::hypzoom::testing

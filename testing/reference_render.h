#pragma once
// The plain way to draw a zoom frame: one signed division per pixel, every pixel of
// the field written from its own product. The tests and the benchmark compare the
// fast render against it.

#include <cstdint>

#include "hypzoom/render.h"

namespace demopack::hypzoom::reference {

inline void RenderFrame(const ProductTable& table, std::uint16_t divisor, FrameBytes frame) {
  const std::int32_t k = divisor;
  for (int r = 0; r < field::kTableRows; ++r) {
    const int row = field::kTopRow + r;
    for (int c = 0; c < field::kTableColumns; ++c) {
      const std::int32_t product = table[static_cast<std::size_t>(r * field::kTableColumns + c)];
      const auto index = static_cast<std::uint8_t>((product / k) & field::kIndexMask);
      frame[static_cast<std::size_t>(row * vga::kWidth + field::kLeftColumn + c)] = index;
      frame[static_cast<std::size_t>(row * vga::kWidth + field::kRightColumn - c)] = index;
    }
  }
  for (int j = 0; j < field::kTableRows; ++j) {
    const int from = field::kTopRow + j;
    const int to = field::kBottomRow - j;
    for (int c = field::kLeftColumn; c <= field::kRightColumn; ++c) {
      frame[static_cast<std::size_t>(to * vga::kWidth + c)] =
          frame[static_cast<std::size_t>(from * vga::kWidth + c)];
    }
  }
}

// The index the closed form gives for a field pixel: floor(4 * dx * dy / k) mod 128.
inline std::uint8_t ClosedFormIndex(int row, int column, std::uint16_t divisor) {
  const int dx = column < field::kCentreColumn ? field::kCentreColumn - column
                                               : column - (field::kCentreColumn - 1);
  const int dy = row < field::kAxisRow ? field::kAxisRow - row : row - field::kAxisRow;
  return static_cast<std::uint8_t>((4 * dx * dy / divisor) % 128);
}

}  // namespace demopack::hypzoom::reference

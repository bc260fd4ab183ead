#pragma once
// Turns a picture description into its pixels.

#include <cstdint>
#include <vector>

#include "tools/picgen/description.h"

namespace demopack::picgen {

// Palette indices, row by row from the top-left corner.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<Index> pixels;

  Canvas(int w, int h, Index fill)
      : width(w),
        height(h),
        pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  Index At(int x, int y) const { return pixels[Offset(x, y)]; }
  void Set(int x, int y, Index index) {
    if (Contains(x, y)) pixels[Offset(x, y)] = index;
  }

 private:
  std::size_t Offset(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  }
};

// Draws every command in order, later ones over earlier ones. The parser has already
// checked every position, so drawing cannot fail.
Canvas Render(const Description& description);

// The points of the jagged line that a crack command draws, ends included.
std::vector<Point> CrackPoints(const CrackOp& crack);

}  // namespace demopack::picgen

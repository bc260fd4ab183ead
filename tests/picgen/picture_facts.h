/*
 * Reduces a picture to one bounding box and pixel count per colour index, in a single pass made by
 * the PictureFacts constructor. Used and Drawn then answer from that table without reading the
 * pixels again, and Matches and Within compare its boxes with planned ones.
 */
#pragma once
// Facts about a picture's pixels that the art tests compare against its index plan.

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <span>

namespace demopack::art_test {

inline constexpr int kWidth = 320;

// Where the pixels of one index lie; empty when it has none.
struct Bounds {
  // The starting edges are inverted, so the first pixel replaces all four through min and max.
  int left = kWidth, top = 1 << 20, right = -1, bottom = -1;
  int count = 0;
  bool empty() const { return count == 0; }
  bool operator==(const Bounds&) const = default;
};

struct Box {
  int left, top, right, bottom;
};

inline bool Matches(const Bounds& b, Box box) {
  return b.left == box.left && b.top == box.top && b.right == box.right && b.bottom == box.bottom;
}
// Edges are inclusive. Bounds without pixels also pass for a box inside the picture, so check for
// emptiness separately where it matters.
inline bool Within(const Bounds& b, Box box) {
  return b.left >= box.left && b.top >= box.top && b.right <= box.right && b.bottom <= box.bottom;
}

struct PictureFacts {
  std::array<Bounds, 256> by_index{};

  explicit PictureFacts(std::span<const std::uint8_t> pixels) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      Bounds& b = by_index[pixels[i]];
      // Pixels are stored row by row: offset 9,993 is column 73 of row 31, since 31 * 320 is
      // 9,920.
      const int x = static_cast<int>(i % kWidth);
      const int y = static_cast<int>(i / kWidth);
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
      ++b.count;
    }
  }

  std::set<int> Used() const {
    std::set<int> used;
    for (int i = 0; i < 256; ++i) {
      if (!by_index[static_cast<std::size_t>(i)].empty()) used.insert(i);
    }
    return used;
  }

  // Bounds of every pixel whose index is not `background`.
  Bounds Drawn(int background) const {
    Bounds all;
    for (int i = 0; i < 256; ++i) {
      const Bounds& b = by_index[static_cast<std::size_t>(i)];
      if (i == background || b.empty()) continue;
      all.left = std::min(all.left, b.left);
      all.right = std::max(all.right, b.right);
      all.top = std::min(all.top, b.top);
      all.bottom = std::max(all.bottom, b.bottom);
      all.count += b.count;
    }
    return all;
  }

  const Bounds& operator[](int index) const { return by_index[static_cast<std::size_t>(index)]; }
};

// The offset is not range-checked, so x and y must lie inside the picture.
inline std::uint8_t PixelAt(std::span<const std::uint8_t> pixels, int x, int y) {
  return pixels[static_cast<std::size_t>(y * kWidth + x)];
}

}  // namespace demopack::art_test

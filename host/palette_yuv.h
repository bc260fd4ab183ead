#pragma once
// Palette frames to planar YUV by whole-number nearest-neighbour scaling, without a
// scaler library: each palette entry is converted once a frame (BT.601, limited range,
// the matrix the videos are tagged with), each output row is built once per source row
// from per-entry byte patterns and copied for the rows that repeat it. In 4:2:0, chroma
// is point-sampled at the top-left luma pixel of its 2x2 block, as a point scaler
// samples it, through a column table made once per size.

#include <array>
#include <cstdint>
#include <vector>

#include "display/indexed_image.h"

namespace demopack {

enum class ChromaLayout {
  k420,  // chroma at half width and half height (what every player plays)
  k444,  // chroma at full size: colour edges exact
};

// Three planes of an output picture: luma at width x height, chroma at half or full
// size; stride[i] bytes from one row of plane i to the next.
struct YuvPlanes {
  std::array<std::uint8_t*, 3> data{};
  std::array<int, 3> stride{};
  int width = 0;
  int height = 0;
};

// BT.601 limited-range components of one palette entry.
struct YuvColour {
  std::uint8_t y = 0, u = 0, v = 0;
};
YuvColour YuvOf(DacEntry entry);

// What a picture was last drawn from, so that the next frame drawn into the same
// picture rewrites only the source rows that differ: other pixels, or a palette entry
// whose colour changed in use on the row.
struct YuvPictureMemory {
  bool valid = false;
  int source_width = 0;
  int source_height = 0;
  int width = 0;
  int height = 0;
  ChromaLayout layout = ChromaLayout::k420;
  std::vector<std::uint8_t> pixels;
  std::array<std::uint32_t, 256> colours{};  // y | u << 8 | v << 16 of each entry
};

// Draws `image` into a packed 32-bit picture of `width` x `height` (B, G, R, 0 in memory
// order: FFmpeg's bgr0), each pixel its palette entry widened from 6 bits to 8 as
// WidenDacEntry does (display/indexed_image.h), scaled by nearest neighbour: output
// pixel (x, y) shows source pixel (x * source width / width, y * source height /
// height). At the source's own size every pixel is the frame buffer's through the DAC.
void DrawBgr0(const IndexedImage& image, std::uint8_t* out, int stride, int width, int height);

class PaletteToYuv {
 public:
  // Whether Convert takes a source of this size to this output: a whole multiple in
  // both directions, and in 4:2:0 an even vertical factor.
  static bool Handles(int source_width, int source_height, int width, int height,
                      ChromaLayout layout);

  // Draws `image` into `out`; the sizes must be ones Handles accepts. With `memory`
  // (which must describe what `out` holds now, or be invalid) only the rows that
  // differ are written, and `memory` then describes `image`.
  void Convert(const IndexedImage& image, const YuvPlanes& out, ChromaLayout layout,
               YuvPictureMemory* memory = nullptr);

 private:
  void PrepareColumns(int source_width, int chroma_width, int factor);

  std::array<std::uint64_t, 256> y_pattern_{}, u_pattern_{}, v_pattern_{};
  std::array<std::uint8_t, 256> u_{}, v_{};
  std::array<std::uint32_t, 256> colours_{};
  std::array<bool, 256> changed_{};
  std::vector<std::uint8_t> rows_;  // 1: source row to draw
  // Source column of each 4:2:0 chroma column, for the size it was made for.
  std::vector<std::uint16_t> chroma_columns_;
  int columns_source_width_ = 0;
  int columns_chroma_width_ = 0;
};

}  // namespace demopack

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

#include "host/indexed_image.h"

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

class PaletteToYuv {
 public:
  // Whether Convert takes a source of this size to this output: a whole multiple in
  // both directions, and in 4:2:0 an even vertical factor.
  static bool Handles(int source_width, int source_height, int width, int height,
                      ChromaLayout layout);

  // Draws `image` into `out`; the sizes must be ones Handles accepts.
  void Convert(const IndexedImage& image, const YuvPlanes& out, ChromaLayout layout);

 private:
  void PrepareColumns(int source_width, int chroma_width, int factor);

  std::array<std::uint64_t, 256> y_pattern_{}, u_pattern_{}, v_pattern_{};
  std::array<std::uint8_t, 256> u_{}, v_{};
  // Source column of each 4:2:0 chroma column, for the size it was made for.
  std::vector<std::uint16_t> chroma_columns_;
  int columns_source_width_ = 0;
  int columns_chroma_width_ = 0;
};

}  // namespace demopack

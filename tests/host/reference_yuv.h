/*
 * Turns the palette into three 256-entry tables, one each for Y, U and V, and looks every sample
 * up there by pixel index. The luma plane is written a source row at a time and that row is then
 * copied down; the chroma planes follow in a second pass. The output has to be a whole multiple of
 * the image in both directions, since both scale factors come from integer division and later
 * divide in turn.
 */
#pragma once
// The first palette-to-YUV 4:2:0 scaler the video encoder had (one memset per source
// pixel, one division per chroma sample), kept as the reference that the table-driven
// converter must match byte for byte.

extern "C" {
#include <libavutil/frame.h>
}

#include <array>
#include <cstring>

#include "display/indexed_image.h"

namespace demopack::test {

inline void ReferenceIndexedToYuv420(const IndexedImage& image, AVFrame& out) {
  std::array<std::uint8_t, 256> y{}, u{}, v{};
  for (std::size_t i = 0; i < 256; ++i) {
    const Rgb8 c = WidenDacEntry(image.palette[i]);
    const int r = c.red, g = c.green, b = c.blue;
    // Fixed-point BT.601 in limited range, where 128 rounds before the shift. White gives (220 *
    // 255 + 128) >> 8 = 219, plus 16 is 235; for a grey the chroma weights cancel and leave 128.
    y[i] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    u[i] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    v[i] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
  const int fx = out.width / image.width;
  const int fy = out.height / image.height;
  const auto src = image.pixels;
  for (int sy = 0; sy < image.height; ++sy) {
    const std::uint8_t* row = src.data() + static_cast<std::size_t>(sy) * image.width;
    std::uint8_t* first = out.data[0] + static_cast<std::ptrdiff_t>(sy * fy) * out.linesize[0];
    std::uint8_t* at = first;
    for (int sx = 0; sx < image.width; ++sx, at += fx) {
      std::memset(at, y[row[sx]], static_cast<std::size_t>(fx));
    }
    for (int k = 1; k < fy; ++k) {
      std::memcpy(first + static_cast<std::ptrdiff_t>(k) * out.linesize[0], first,
                  static_cast<std::size_t>(out.width));
    }
  }
  const int chroma_width = (out.width + 1) / 2;
  const int chroma_height = (out.height + 1) / 2;
  int previous_sy = -1;
  for (int cy = 0; cy < chroma_height; ++cy) {
    // Each chroma sample takes the source pixel under its top left luma pixel, without averaging.
    // With fy = 6, chroma rows 0 to 2 read source row 0 and row 3 reads row 1.
    const int sy = 2 * cy / fy;
    std::uint8_t* urow = out.data[1] + static_cast<std::ptrdiff_t>(cy) * out.linesize[1];
    std::uint8_t* vrow = out.data[2] + static_cast<std::ptrdiff_t>(cy) * out.linesize[2];
    if (sy == previous_sy) {
      std::memcpy(urow, urow - out.linesize[1], static_cast<std::size_t>(chroma_width));
      std::memcpy(vrow, vrow - out.linesize[2], static_cast<std::size_t>(chroma_width));
      continue;
    }
    previous_sy = sy;
    const std::uint8_t* row = src.data() + static_cast<std::size_t>(sy) * image.width;
    for (int cx = 0; cx < chroma_width; ++cx) {
      const std::uint8_t index = row[2 * cx / fx];
      urow[cx] = u[index];
      vrow[cx] = v[index];
    }
  }
}

}  // namespace demopack::test

/*
 * A frame is converted by turning its 256 palette entries into YUV once, deciding which source
 * rows need drawing, then expanding those rows into the planes by table lookup. With a picture
 * memory, a row is skipped when its indices and the colours they use are unchanged, so the output
 * must still hold the previous frame. The size check guarantees exact scale factors, and the row
 * and column arithmetic relies on it. A separate path draws packed BGR at any positive output size
 * and shares none of these tables.
 */
#include "host/palette_yuv.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace demopack {

namespace {

// An 8-byte pattern of one value, stored at each source pixel's place in a row; the
// next pixel's store overwrites what lies past this pixel's `factor` bytes.
constexpr std::uint64_t Repeated(std::uint8_t value) {
  // Multiplying copies the byte into all eight positions: 0x2A becomes 0x2A2A2A2A2A2A2A2A, the
  // same in memory for either byte order.
  return std::uint64_t{value} * 0x0101'0101'0101'0101ull;
}

constexpr int kPatternBytes = 8;

// Builds one output row of `count * factor` bytes (factor 1..8) into `out`: whole
// patterns while they end inside the row, byte by byte for the last few pixels.
void ExpandRow(const std::uint8_t* indices, int count, int factor,
               const std::array<std::uint64_t, 256>& pattern, std::uint8_t* out) {
  const int width = count * factor;
  // Counts the pixels whose 8-byte store stays inside the row. For 320 pixels at factor 3 the row
  // is 960 bytes and 952 / 3 + 1 = 318 pixels qualify: the last store covers bytes 951 to 958.
  // Rows under 8 bytes need the separate case, because a negative dividend truncates towards zero:
  // 6 bytes at factor 3 would give 1 and write past the end.
  const int whole = width < kPatternBytes ? 0 : std::min(count, (width - kPatternBytes) / factor + 1);
  std::uint8_t* at = out;
  for (int i = 0; i < whole; ++i, at += factor) {
    std::memcpy(at, &pattern[indices[i]], kPatternBytes);
  }
  for (int i = whole; i < count; ++i) {
    const auto value = static_cast<std::uint8_t>(pattern[indices[i]]);
    for (int k = 0; k < factor; ++k) *at++ = value;
  }
}

// The same for any factor, one table lookup per output byte.
void ExpandRowByColumns(const std::uint8_t* indices, int width, int factor,
                        const std::array<std::uint64_t, 256>& pattern, std::uint8_t* out) {
  // `left` counts down the output bytes still owed to the current source pixel, which avoids a
  // division per byte.
  int source = 0, left = factor;
  for (int x = 0; x < width; ++x) {
    out[x] = static_cast<std::uint8_t>(pattern[indices[source]]);
    if (--left == 0) {
      ++source;
      left = factor;
    }
  }
}

// Writes a full-resolution plane: each source row expanded once into its first output
// row, which is copied to the `fy - 1` rows after it.
void FillPlane(const IndexedImage& image, std::uint8_t* plane, int stride, int width, int fx,
               int fy, const std::array<std::uint64_t, 256>& pattern,
               const std::vector<std::uint8_t>& rows) {
  for (int sy = 0; sy < image.height; ++sy) {
    // A skipped row leaves the plane as it is, which is right only if it still shows that row.
    if (rows[static_cast<std::size_t>(sy)] == 0) continue;
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(sy) * image.width;
    std::uint8_t* first = plane + static_cast<std::ptrdiff_t>(sy) * fy * stride;
    // One pattern covers at most 8 bytes, so at factor 9 ExpandRow would leave gaps.
    if (fx <= kPatternBytes) {
      ExpandRow(row, image.width, fx, pattern, first);
    } else {
      ExpandRowByColumns(row, width, fx, pattern, first);
    }
    for (int k = 1; k < fy; ++k) {
      // Copies the visible width only; bytes between width and stride are not touched.
      std::memcpy(first + static_cast<std::ptrdiff_t>(k) * stride, first,
                  static_cast<std::size_t>(width));
    }
  }
}

}  // namespace

YuvColour YuvOf(DacEntry entry) {
  const Rgb8 c = WidenDacEntry(entry);
  const int r = c.red, g = c.green, b = c.blue;
  // The coefficients are scaled by 256, and adding 128 before the shift rounds to nearest. White
  // (255, 255, 255) gives (56100 + 128) >> 8 = 219, plus 16 = 235; black gives 16. The chroma
  // coefficients each sum to zero, so every grey gives exactly 128. Chroma sums can be negative,
  // and the shift then has to round downwards, before the offset brings the result back into byte
  // range.
  return {static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
          static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
          static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

void DrawBgr0(const IndexedImage& image, std::uint8_t* out, int stride, int width, int height) {
  if (width <= 0 || height <= 0 || stride < width * 4) {
    throw std::invalid_argument("palette to RGB: bad output picture");
  }
  std::array<std::uint32_t, 256> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Rgb8 c = WidenDacEntry(image.palette[i]);
    // Laid out as bytes and then copied, so the order in memory does not depend on the machine's
    // byte order.
    const std::array<std::uint8_t, 4> bytes = {c.blue, c.green, c.red, 0};
    std::memcpy(&colours[i], bytes.data(), bytes.size());
  }
  std::vector<int> columns(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    // The product is formed in 64 bits so that it cannot overflow, and the result stays below the
    // source width: from 320 to 500 columns, x = 499 gives 319.
    columns[static_cast<std::size_t>(x)] =
        static_cast<int>(static_cast<std::int64_t>(x) * image.width / width);
  }
  for (int y = 0; y < height; ++y) {
    const auto sy = static_cast<std::size_t>(static_cast<std::int64_t>(y) * image.height / height);
    const std::uint8_t* row = image.pixels.data() + sy * static_cast<std::size_t>(image.width);
    std::uint8_t* dst = out + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::memcpy(dst + static_cast<std::ptrdiff_t>(x) * 4,
                  &colours[row[columns[static_cast<std::size_t>(x)]]], 4);
    }
  }
}

bool PaletteToYuv::Handles(int source_width, int source_height, int width, int height,
                           ChromaLayout layout) {
  // The positive-size tests come first, so the remainders never divide by zero.
  if (source_width <= 0 || source_height <= 0 || width < source_width ||
      height < source_height || width % source_width != 0 || height % source_height != 0) {
    return false;
  }
  if (layout == ChromaLayout::k444) return true;
  // From 320x200, 640x400 works in 4:2:0 (vertical factor 2), while 960x600 (factor 3) is refused
  // there but accepted in 4:4:4. The horizontal factor may be odd as long as the output width is
  // even.
  return width % 2 == 0 && (height / source_height) % 2 == 0;
}

void PaletteToYuv::PrepareColumns(int source_width, int chroma_width, int factor) {
  // The factor needs no check of its own: it follows from the two widths, being twice the chroma
  // width divided by the source width.
  if (columns_source_width_ == source_width && columns_chroma_width_ == chroma_width) return;
  chroma_columns_.resize(static_cast<std::size_t>(chroma_width));
  // Column cx samples luma column 2 * cx, which lies in source column 2 * cx / factor;
  // counted up step by step, no division per column.
  int source = 0, luma_in_source = 0;
  for (int cx = 0; cx < chroma_width; ++cx) {
    chroma_columns_[static_cast<std::size_t>(cx)] = static_cast<std::uint16_t>(source);
    luma_in_source += 2;
    // At factor 3 the table starts 0, 0, 1, 2, for luma columns 0, 2, 4 and 6. At factor 1 each
    // step passes two source columns, hence a loop and not a single test.
    while (luma_in_source >= factor) {
      luma_in_source -= factor;
      ++source;
    }
  }
  columns_source_width_ = source_width;
  columns_chroma_width_ = chroma_width;
}

// The tables and row marks are members, reused from call to call, so one converter must not run
// two conversions at the same time.
void PaletteToYuv::Convert(const IndexedImage& image, const YuvPlanes& out, ChromaLayout layout,
                           YuvPictureMemory* memory) {
  if (!Handles(image.width, image.height, out.width, out.height, layout)) {
    throw std::invalid_argument("palette to YUV: no whole-number scale from " +
                                std::to_string(image.width) + "x" + std::to_string(image.height) +
                                " to " + std::to_string(out.width) + "x" +
                                std::to_string(out.height));
  }
  for (std::size_t i = 0; i < 256; ++i) {
    const YuvColour c = YuvOf(image.palette[i]);
    y_pattern_[i] = Repeated(c.y);
    u_pattern_[i] = Repeated(c.u);
    v_pattern_[i] = Repeated(c.v);
    u_[i] = c.u;
    v_[i] = c.v;
    // Packing the three components lets one comparison tell whether an entry changed. Palette
    // changes that round to the same YUV cause no redraw.
    colours_[i] = std::uint32_t{c.y} | std::uint32_t{c.u} << 8 | std::uint32_t{c.v} << 16;
  }
  const auto width = static_cast<std::size_t>(image.width);
  // Every row starts marked for drawing; only a valid memory with matching sizes and layout can
  // clear marks.
  rows_.assign(static_cast<std::size_t>(image.height), 1);
  if (memory != nullptr && memory->valid && memory->source_width == image.width &&
      memory->source_height == image.height && memory->width == out.width &&
      memory->height == out.height && memory->layout == layout) {
    bool any_changed = false;
    for (std::size_t i = 0; i < 256; ++i) {
      changed_[i] = colours_[i] != memory->colours[i];
      any_changed = any_changed || changed_[i];
    }
    for (std::size_t sy = 0; sy < rows_.size(); ++sy) {
      const std::uint8_t* row = image.pixels.data() + sy * width;
      if (std::memcmp(row, memory->pixels.data() + sy * width, width) != 0) continue;
      bool stale = false;
      // Rows with equal indices are scanned only if some colour changed, and only up to the first
      // affected pixel. If entry 5 alone changed, a row that never uses index 5 is left alone.
      for (std::size_t x = 0; any_changed && !stale && x < width; ++x) stale = changed_[row[x]];
      rows_[sy] = stale ? 1 : 0;
    }
  }
  // Must follow the comparison above, which needs the previous frame's pixels and colours.
  if (memory != nullptr) {
    memory->valid = true;
    memory->source_width = image.width;
    memory->source_height = image.height;
    memory->width = out.width;
    memory->height = out.height;
    memory->layout = layout;
    memory->pixels.assign(image.pixels.begin(), image.pixels.end());
    memory->colours = colours_;
  }

  // Both divisions are exact, because Handles accepted the sizes.
  const int fx = out.width / image.width;
  const int fy = out.height / image.height;
  FillPlane(image, out.data[0], out.stride[0], out.width, fx, fy, y_pattern_, rows_);
  if (layout == ChromaLayout::k444) {
    FillPlane(image, out.data[1], out.stride[1], out.width, fx, fy, u_pattern_, rows_);
    FillPlane(image, out.data[2], out.stride[2], out.width, fx, fy, v_pattern_, rows_);
    return;
  }

  const int chroma_width = out.width / 2;
  const int chroma_height = out.height / 2;
  PrepareColumns(image.width, chroma_width, fx);
  const std::uint16_t* columns = chroma_columns_.data();
  // Chroma row cy samples luma row 2 * cy, in source row 2 * cy / fy; fy is even, so
  // each source row gives fy / 2 chroma rows: built once, then copied.
  const int rows_per_source = fy / 2;
  for (int sy = 0; sy < image.height; ++sy) {
    if (rows_[static_cast<std::size_t>(sy)] == 0) continue;
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(sy) * image.width;
    // With a vertical factor of 4, source row 10 fills chroma rows 20 and 21; these sample luma
    // rows 40 and 42, both inside that source row's luma rows 40 to 43. Source rows therefore
    // never share a chroma row, and skipping one cannot leave a neighbour's chroma stale.
    const int cy = sy * rows_per_source;
    std::uint8_t* urow = out.data[1] + static_cast<std::ptrdiff_t>(cy) * out.stride[1];
    std::uint8_t* vrow = out.data[2] + static_cast<std::ptrdiff_t>(cy) * out.stride[2];
    for (int cx = 0; cx < chroma_width; ++cx) {
      const std::uint8_t index = row[columns[cx]];
      urow[cx] = u_[index];
      vrow[cx] = v_[index];
    }
    for (int k = 1; k < rows_per_source && cy + k < chroma_height; ++k) {
      std::memcpy(urow + static_cast<std::ptrdiff_t>(k) * out.stride[1], urow,
                  static_cast<std::size_t>(chroma_width));
      std::memcpy(vrow + static_cast<std::ptrdiff_t>(k) * out.stride[2], vrow,
                  static_cast<std::size_t>(chroma_width));
    }
  }
}

}  // namespace demopack

#pragma once
// What the generator writes: the C++ source and header that embed a picture's bytes,
// and PNG previews for looking at a picture.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/picgen/description.h"
#include "tools/picgen/render.h"

namespace demopack::picgen {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first `count` bytes of the picture. Throws OutputError when count exceeds the
// picture or when a drawn pixel (not the background) would be cut off.
std::vector<Index> CutPicture(const Canvas& canvas, Index background, std::size_t count);

// Whether `name` can name the array: lower-case letters, digits and '_', not first a digit.
bool IsArrayName(std::string_view name);

// Header declaring `demopack::art::<name>` as a std::array of `count` bytes.
std::string HeaderText(std::string_view name, std::size_t count, std::string_view origin);
// Source defining it; `header` is the include path of the header.
std::string SourceText(std::string_view name, const std::vector<Index>& bytes,
                       std::string_view header, std::string_view origin);

// 8-bit red, green, blue for each index.
struct Rgb8 {
  std::uint8_t red = 0, green = 0, blue = 0;
};
using PreviewPalette = std::array<Rgb8, 256>;

// Shows the index plan: the background black, every other index its own colour, with
// neighbouring indices far apart in hue.
PreviewPalette PlanPalette(Index background);
// Shows the picture the way the description's preview lines colour it.
PreviewPalette LookPalette(const Description& description);

// Writes an indexed PNG, each pixel `scale` times in both directions (1-8).
void WritePreviewPng(const std::string& path, const Canvas& canvas, const PreviewPalette& palette,
                     int scale);

}  // namespace demopack::picgen

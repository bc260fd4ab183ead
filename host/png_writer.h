#pragma once
// Screenshots: an IndexedImage written as an 8-bit palette PNG.

#include <filesystem>
#include <stdexcept>

#include "display/indexed_image.h"

namespace demopack {

class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `image` to `path` as an indexed PNG: bit depth 8, a PLTE chunk of all 256 DAC
// entries widened to 8 bits, the index bytes unchanged. Replaces an existing file.
// Throws std::invalid_argument for a malformed image and PngError (with libpng's
// message and the path) when the file cannot be written.
void WritePng(const std::filesystem::path& path, const IndexedImage& image);

}  // namespace demopack

#pragma once
// A frame as the VGA holds it: one palette index per pixel plus the 256-entry DAC.
//
// The pixel span is borrowed (it usually points straight into the machine's frame
// buffer or a capture of it); the DAC is copied, because it is small and the machine
// keeps changing its own copy while a frame is being written out.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "machine/vga.h"

namespace demopack {

// Largest width or height the writers accept; far above anything the machine makes,
// small enough that width * height * 4 cannot overflow.
inline constexpr int kMaxImageSide = 16384;

// Widens a 6-bit DAC intensity to 8 bits so that 0 stays 0 and 63 becomes 255.
// Bits above the low six are ignored, as the DAC itself ignores them.
constexpr std::uint8_t WidenDacComponent(std::uint8_t value) {
  const auto v = static_cast<unsigned>(value & 0x3Fu);
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

struct Rgb8 {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend constexpr bool operator==(Rgb8, Rgb8) = default;
};

constexpr Rgb8 WidenDacEntry(DacEntry e) {
  return {WidenDacComponent(e.red), WidenDacComponent(e.green), WidenDacComponent(e.blue)};
}

struct IndexedImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;  // row-major, width * height bytes
  Dac palette{};

  std::size_t pixel_count() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
};

// Throws std::invalid_argument unless the image has a sane size and exactly
// width * height pixel bytes.
inline void CheckIndexedImage(const IndexedImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxImageSide ||
      image.height > kMaxImageSide) {
    throw std::invalid_argument("indexed image: bad size " + std::to_string(image.width) + "x" +
                                std::to_string(image.height));
  }
  if (image.pixels.size() != image.pixel_count()) {
    throw std::invalid_argument("indexed image: " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " needs " +
                                std::to_string(image.pixel_count()) + " pixel bytes, got " +
                                std::to_string(image.pixels.size()));
  }
}

}  // namespace demopack

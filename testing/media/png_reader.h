#pragma once
// Reads a PNG back with libpng's own reader, so the checks do not share code with the
// writer.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace demopack::test {

struct PngContents {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  bool has_transparency = false;
  std::vector<png_color> palette;
  std::vector<std::uint8_t> pixels;
};

// libpng's own reader, so the check does not share code with the writer. Errors come
// back by longjmp to this frame, which holds nothing with a destructor.
inline bool ReadPng(std::FILE* file, PngContents& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.color_type = png_get_color_type(png, info);
  out.has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries) != 0) {
    out.palette.assign(palette, palette + entries);
  }
  if (out.bit_depth == 8 && out.width <= 4096 && out.height <= 4096) {
    out.pixels.resize(std::size_t{out.width} * out.height);
    for (png_uint_32 y = 0; y < out.height; ++y) {
      png_read_row(png, out.pixels.data() + std::size_t{y} * out.width, nullptr);
    }
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

inline PngContents ReadPngFile(const std::filesystem::path& path) {
  PngContents out;
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  EXPECT_TRUE(ReadPng(f, out)) << "libpng could not read " << path;
  std::fclose(f);
  return out;
}

}  // namespace demopack::test

#include "host/png_writer.h"

#include <png.h>

#include <array>
#include <cstdint>
#include <string>

namespace demopack {

// libpng reports errors by longjmp. Its simplified write API keeps that jump inside
// libpng and returns a status plus a message instead, so no C++ frame is ever jumped
// over and nothing here needs setjmp.
void WritePng(const std::filesystem::path& path, const IndexedImage& image) {
  CheckIndexedImage(image);

  std::array<std::uint8_t, 256 * 3> colormap{};
  for (std::size_t i = 0; i < image.palette.size(); ++i) {
    const Rgb8 c = WidenDacEntry(image.palette[i]);
    colormap[i * 3 + 0] = c.red;
    colormap[i * 3 + 1] = c.green;
    colormap[i * 3 + 2] = c.blue;
  }

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = 256;  // more than 16 entries makes libpng choose bit depth 8

  const std::string file = path.string();
  const int ok =
      png_image_write_to_file(&png, file.c_str(), /*convert_to_8bit=*/0, image.pixels.data(),
                              /*row_stride=*/image.width, colormap.data());
  if (ok == 0 || PNG_IMAGE_FAILED(png)) {
    const std::string message = png.message[0] != '\0' ? png.message : "unknown libpng error";
    png_image_free(&png);
    throw PngError("cannot write PNG '" + file + "': " + message);
  }
}

}  // namespace demopack

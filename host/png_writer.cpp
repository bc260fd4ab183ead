#include "host/png_writer.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/output_file.h"

namespace demopack {

// libpng reports errors by longjmp. Its simplified write API keeps that jump inside
// libpng and returns a status plus a message instead, so no C++ frame is ever jumped
// over and nothing here needs setjmp. The picture goes to a temporary file next to
// `path` that takes its name once it is complete and closed.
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
  std::optional<host::OutputFile> output;
  try {
    output.emplace(path);
  } catch (const std::runtime_error& e) {
    throw PngError(e.what());
  }
  std::FILE* out = std::fopen(output->open_path().c_str(), "wb");
  if (out == nullptr) throw PngError("cannot write PNG '" + file + "': " + host::WriteFailure(errno));
  errno = 0;
  const int ok = png_image_write_to_stdio(&png, out, /*convert_to_8bit=*/0, image.pixels.data(),
                                          /*row_stride=*/image.width, colormap.data());
  // On a failed write the system's reason is in errno; libpng's message says less.
  int error = 0;
  const bool written = ok != 0 && !PNG_IMAGE_FAILED(png);
  if (!written) error = errno;
  if (written && std::fflush(out) != 0) error = errno;
  if (std::fclose(out) != 0 && error == 0) error = errno;
  if (!written || error != 0) {
    std::string reason = error != 0 ? host::WriteFailure(error)
                         : png.message[0] != '\0' ? std::string(png.message)
                                                  : std::string("unknown libpng error");
    png_image_free(&png);
    throw PngError("cannot write PNG '" + file + "': " + reason);
  }
  try {
    output->Commit();
  } catch (const std::runtime_error& e) {
    throw PngError(e.what());
  }
}

}  // namespace demopack

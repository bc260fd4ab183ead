/*
 * Checks the widening of 6-bit colour components to 8 bits and the PNG files made from indexed
 * pictures. Pictures are written to a scratch folder, read back and compared by index and by
 * widened palette entry. The failure tests tell two errors apart: PngError for a path that cannot
 * be written, and std::invalid_argument for a malformed picture. Neither may leave a file behind.
 */
#include "host/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <vector>

#include "testing/media/png_reader.h"
#include "testing/scratch_dir.h"

namespace demopack {
namespace {

using test::PngContents;
using test::ReadPngFile;

struct WidenCase {
  std::uint8_t six_bit;
  std::uint8_t eight_bit;
};

TEST(WidenDacComponent, MapsEndsAndMiddleAndIgnoresHighBits) {
  // The expected values are four times the low six bits plus the top two of those six: 32 gives
  // 128 + 2 = 130, and 0x85 keeps 5 and gives 20.
  const WidenCase cases[] = {{0, 0},    {1, 4},    {15, 60},  {16, 65},    {31, 125}, {32, 130},
                             {62, 251}, {63, 255}, {0x40, 0}, {0xFF, 255}, {0x85, 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(WidenDacComponent(c.six_bit), c.eight_bit) << "input " << int{c.six_bit};
  }
}

// A strict rise between neighbours over all 64 values also proves that no two of them share a
// result.
TEST(WidenDacComponent, IsMonotonicAndInjectiveOverSixBits) {
  for (int v = 1; v < 64; ++v) {
    EXPECT_LT(WidenDacComponent(static_cast<std::uint8_t>(v - 1)),
              WidenDacComponent(static_cast<std::uint8_t>(v)));
  }
}

// Every 6-bit value appears in some component; entries differ from one another.
Dac TestPalette() {
  Dac dac{};
  for (std::size_t i = 0; i < dac.size(); ++i) {
    dac[i] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i * 7 + 3) % 64),
              static_cast<std::uint8_t>(63 - (i / 4))};
  }
  return dac;
}

class PngWriterTest : public ::testing::Test {
 protected:
  test::ScratchDir dir_;
};

TEST_F(PngWriterTest, RoundTripKeepsIndicesAndWidenedPalette) {
  struct Size {
    int width, height;
  };
  // An odd width checks that rows are not padded; 320x200 is the machine's frame.
  for (const Size size : {Size{320, 200}, Size{37, 11}, Size{1, 1}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::vector<std::uint8_t> pixels(std::size_t(size.width) * size.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // Adding the row number keeps rows apart: at width 320 each row starts 65 higher than the
      // last, modulo 256, so all 200 rows start with different values.
      pixels[i] = static_cast<std::uint8_t>((i * 97 + i / size.width) & 0xFF);
    }
    const IndexedImage image{size.width, size.height, pixels, TestPalette()};
    const auto path = dir_.File("shot.png");
    WritePng(path, image);

    const PngContents png = ReadPngFile(path);
    EXPECT_EQ(png.width, png_uint_32(size.width));
    EXPECT_EQ(png.height, png_uint_32(size.height));
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_FALSE(png.has_transparency);
    ASSERT_EQ(png.palette.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
      const Rgb8 want = WidenDacEntry(image.palette[i]);
      EXPECT_EQ(png.palette[i].red, want.red) << "entry " << i;
      EXPECT_EQ(png.palette[i].green, want.green) << "entry " << i;
      EXPECT_EQ(png.palette[i].blue, want.blue) << "entry " << i;
    }
    EXPECT_EQ(png.pixels, pixels);
  }
}

TEST_F(PngWriterTest, UnwritablePathThrowsWithThePath) {
  std::vector<std::uint8_t> pixels(4, 0);
  const IndexedImage image{2, 2, pixels, {}};
  const auto path = dir_.File("missing-folder") / "shot.png";
  try {
    WritePng(path, image);
    FAIL() << "expected PngError";
  } catch (const PngError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PngWriterTest, MalformedImageIsRejectedBeforeAnyFileIsMade) {
  std::vector<std::uint8_t> pixels(10, 0);
  struct Case {
    int width, height;
    std::size_t bytes;
  };
  // 4x3 needs 12 bytes and 5x2 needs 10, so both are short. In the next two the byte count equals
  // width times height, even for -1 x -10, so the dimensions themselves must be checked.
  const Case cases[] = {{4, 3, 10}, {5, 2, 9}, {0, 10, 0}, {-1, -10, 10}, {20000, 1, 10}};
  const auto path = dir_.File("bad.png");
  for (const auto& c : cases) {
    const IndexedImage image{c.width, c.height, std::span(pixels).first(c.bytes), {}};
    EXPECT_THROW(WritePng(path, image), std::invalid_argument) << c.width << "x" << c.height;
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace demopack

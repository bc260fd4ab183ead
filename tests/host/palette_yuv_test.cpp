/*
 * Checks that converting an indexed picture into the planes of a YUV frame gives the right bytes
 * at whole scales. Some tests compare the planes with a reference scaler, or with colours worked
 * out from the palette. Others convert a sequence of pictures into the same frame with one
 * YuvPictureMemory, then compare the result with a new converter drawing into a new frame. The
 * frame and its memory therefore have to stay paired from call to call. Frames start filled with
 * 0xAA, so that bytes written outside the picture can be counted.
 */
#include "host/palette_yuv.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host/av_handles.h"
#include "host/video_encoder.h"
#include "reference_yuv.h"

namespace demopack {
namespace {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

FramePtr NewFrame(int width, int height, AVPixelFormat format) {
  FramePtr f(av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  // Format and size must be set before this call, which derives the planes and strides from them.
  // With alignment 0 the library chooses one, so a stride can exceed the width.
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  for (int plane = 0; plane < 3; ++plane) {
    // Chroma planes of 4:2:0 have half the rows: at 320x400, plane 0 has 400 rows and planes 1 and
    // 2 have 200. The fill covers whole strides, which PaddingWritten relies on.
    const int rows = plane == 0 || format == AV_PIX_FMT_YUV444P ? height : height / 2;
    std::memset(f->data[plane], 0xAA, static_cast<std::size_t>(f->linesize[plane]) * rows);
  }
  return f;
}

using host::av::PlanesOf;

// Random indices and a random palette: every entry differs, so a wrong column or row
// shows.
struct RandomSource {
  std::vector<std::uint8_t> pixels;
  IndexedImage image;
  RandomSource(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    pixels.resize(static_cast<std::size_t>(width) * height);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
    image = {width, height, pixels, {}};
    for (auto& e : image.palette) {
      e = {static_cast<std::uint8_t>(random() & 63), static_cast<std::uint8_t>(random() & 63),
           static_cast<std::uint8_t>(random() & 63)};
    }
  }
};

// Rows of `plane` that differ between a and b, within the picture.
int DifferingRows(const AVFrame& a, const AVFrame& b, int plane, int width, int height) {
  int rows = 0;
  for (int y = 0; y < height; ++y) {
    // Only `width` bytes are compared, since the padding is no part of the picture and the two
    // strides may differ. For 4:2:0 chroma the callers pass half sizes, as one byte here is one
    // sample of the plane.
    if (std::memcmp(a.data[plane] + static_cast<std::ptrdiff_t>(y) * a.linesize[plane],
                    b.data[plane] + static_cast<std::ptrdiff_t>(y) * b.linesize[plane],
                    static_cast<std::size_t>(width)) != 0) {
      ++rows;
    }
  }
  return rows;
}

// Bytes past the picture's width in each row (the stride's padding) that were written.
int PaddingWritten(const AVFrame& f, int plane, int width, int height) {
  int written = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = f.data[plane] + static_cast<std::ptrdiff_t>(y) * f.linesize[plane];
    for (int x = width; x < f.linesize[plane]; ++x) written += row[x] != 0xAA;
  }
  return written;
}

TEST(PaletteToYuv, MatchesTheReferenceScalerForEveryWholeScale) {
  struct Source {
    int width, height;
  };
  // The machine's two picture sizes, and small odd ones that stress the column tables.
  const Source sources[] = {{320, 200}, {640, 400}, {7, 3}, {1, 1}};
  PaletteToYuv converter;  // one converter for all: its tables must follow the sizes
  int scales = 0;
  for (const Source s : sources) {
    const RandomSource source(s.width, s.height, static_cast<unsigned>(s.width * 7 + s.height));
    for (int fx = 1; s.width * fx <= kMaxVideoWidth; ++fx) {
      // 4:2:0 shares one chroma row between two picture rows; an even vertical scale makes both
      // come from the same source row.
      for (int fy = 2; s.height * fy <= kMaxVideoHeight; fy += 2) {
        const int width = s.width * fx, height = s.height * fy;
        // Half-width chroma needs an even width: 7 x 3 = 21 is skipped, 7 x 2 = 14 is kept.
        if (width % 2 != 0) continue;
        if (s.width < 8 && (fx > 20 || fy > 20)) break;  // tiny sources: the small scales
        ASSERT_TRUE(PaletteToYuv::Handles(s.width, s.height, width, height, ChromaLayout::k420));
        auto expected = NewFrame(width, height, AV_PIX_FMT_YUV420P);
        auto actual = NewFrame(width, height, AV_PIX_FMT_YUV420P);
        test::ReferenceIndexedToYuv420(source.image, *expected);
        converter.Convert(source.image, PlanesOf(*actual), ChromaLayout::k420);
        const std::string scale = std::to_string(s.width) + "x" + std::to_string(s.height) +
                                  " scaled " + std::to_string(fx) + "x" + std::to_string(fy);
        ASSERT_EQ(DifferingRows(*expected, *actual, 0, width, height), 0) << "luma, " << scale;
        ASSERT_EQ(DifferingRows(*expected, *actual, 1, width / 2, height / 2), 0)
            << "Cb, " << scale;
        ASSERT_EQ(DifferingRows(*expected, *actual, 2, width / 2, height / 2), 0)
            << "Cr, " << scale;
        ASSERT_EQ(PaddingWritten(*actual, 0, width, height), 0) << "luma padding, " << scale;
        ++scales;
      }
    }
  }
  EXPECT_GT(scales, 100);  // the loops above really ran over the scales
}

TEST(PaletteToYuv, APictureDrawnOverItsPredecessorEqualsOneDrawnAfresh) {
  // Frames that change a few rows, a palette entry in use on a few rows, an entry in
  // no use, or nothing; and one of another size between them.
  std::mt19937 random(11);
  RandomSource source(320, 200, 3);
  for (auto& p : source.pixels) p = static_cast<std::uint8_t>(p % 64);  // entries 64+ unused
  PaletteToYuv converter;
  for (const auto layout : {ChromaLayout::k420, ChromaLayout::k444}) {
    const auto format = layout == ChromaLayout::k420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
    auto picture = NewFrame(1600, 1200, format);
    // Made anew with each layout's frame, since it stands for what that frame already holds. The
    // converter itself is carried over from one layout to the next.
    YuvPictureMemory memory;
    for (int step = 0; step < 12; ++step) {
      switch (step % 4) {
        case 0:  // a few rows of pixels
          for (int k = 0; k < 3; ++k) {
            const auto row = random() % 200;
            for (std::size_t x = 0; x < 320; x += 7) {
              source.pixels[row * 320 + x] = static_cast<std::uint8_t>(random() % 64);
            }
          }
          break;
        case 1: {  // an entry used on one row only
          const auto row = random() % 200;
          // Column 17 is no multiple of 7, so the pixel edits above never overwrite it and rows
          // from earlier steps keep entry 200. Step 5 changes its red from 5 to 25, so the row
          // marked at step 1 must be redrawn as well as the new one.
          source.pixels[row * 320 + 17] = 200;
          source.image.palette[200] = {static_cast<std::uint8_t>(step * 5), 10, 50};
          break;
        }
        case 2:  // an entry no pixel uses
          // The pixels hold only 0 to 63 and 200, so this palette change must leave the picture's
          // bytes as they were.
          source.image.palette[250] = {63, static_cast<std::uint8_t>(step), 0};
          break;
        default:  // the picture moves to another size and comes back
          break;
      }
      // Steps 3, 7 and 11 leave the source as it was. At step 7 a 160x100 picture, scaled 10x12,
      // overwrites the frame first, so the next call must redraw everything although its source
      // equals that of step 6.
      if (step == 7) {
        const RandomSource other(160, 100, 9);
        converter.Convert(other.image, PlanesOf(*picture), layout, &memory);
      }
      converter.Convert(source.image, PlanesOf(*picture), layout, &memory);
      auto fresh = NewFrame(1600, 1200, format);
      PaletteToYuv{}.Convert(source.image, PlanesOf(*fresh), layout);
      const int chroma_width = layout == ChromaLayout::k420 ? 800 : 1600;
      const int chroma_height = layout == ChromaLayout::k420 ? 600 : 1200;
      ASSERT_EQ(DifferingRows(*fresh, *picture, 0, 1600, 1200), 0) << "step " << step;
      ASSERT_EQ(DifferingRows(*fresh, *picture, 1, chroma_width, chroma_height), 0)
          << "step " << step;
      ASSERT_EQ(DifferingRows(*fresh, *picture, 2, chroma_width, chroma_height), 0)
          << "step " << step;
    }
  }
}

TEST(PaletteToYuv, AChangeAtARowsEdgeRedrawsThatRow) {
  // One pixel, at the first or last place of a row, changes its index, or keeps an
  // index no other pixel uses while that entry changes colour (or only its hue, at the
  // same luma): the picture drawn over the previous one must equal one drawn afresh, in
  // both layouts and at 1:1 and 5:6.
  enum class Change { kPixel, kPaletteOnly, kHueOnly };
  struct Case {
    const char* label;
    Change change;
    int x, y;
  };
  const Case cases[] = {
      {"pixel, first of the first row", Change::kPixel, 0, 0},
      {"pixel, last of a row", Change::kPixel, 319, 57},
      {"pixel, last of the last row", Change::kPixel, 319, 199},
      {"entry, first of a row", Change::kPaletteOnly, 0, 57},
      {"entry, last of a row", Change::kPaletteOnly, 319, 57},
      {"entry, last of the first row", Change::kPaletteOnly, 319, 0},
      {"entry, last of the last row", Change::kPaletteOnly, 319, 199},
      {"entry, middle of a row", Change::kPaletteOnly, 160, 100},
      {"hue of an entry, last of a row", Change::kHueOnly, 319, 57},
  };
  // A colour of the same luma as `before` and another hue.
  const DacEntry before{10, 20, 30};
  // Searches red and green, with blue held at 30, for the first colour whose luma equals that of
  // `before` while both chroma values differ. A converter that judged a row by luma alone would
  // miss such a change. Returning `before` means none was found, which the assertion below turns
  // into a failure.
  const auto find_same_luma = [&] {
    for (std::uint8_t r = 0; r < 64; ++r) {
      for (std::uint8_t g = 0; g < 64; ++g) {
        const DacEntry e{r, g, before.blue};
        if (YuvOf(e).y == YuvOf(before).y && YuvOf(e).u != YuvOf(before).u &&
            YuvOf(e).v != YuvOf(before).v) {
          return e;
        }
      }
    }
    return before;
  };
  const DacEntry same_luma = find_same_luma();
  ASSERT_FALSE(same_luma == before);
  struct Output {
    int width, height;
    ChromaLayout layout;
  };
  // The scales are 1x1, 5x6, 2x2 and 5x6. 4:2:0 starts at 2x2, as 1x1 would make two source rows
  // share a chroma row.
  const Output outputs[] = {{320, 200, ChromaLayout::k444},
                            {1600, 1200, ChromaLayout::k444},
                            {640, 400, ChromaLayout::k420},
                            {1600, 1200, ChromaLayout::k420}};
  PaletteToYuv converter;
  for (const Output o : outputs) {
    const auto format = o.layout == ChromaLayout::k420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
    const int chroma_width = o.layout == ChromaLayout::k420 ? o.width / 2 : o.width;
    const int chroma_height = o.layout == ChromaLayout::k420 ? o.height / 2 : o.height;
    for (const Case& c : cases) {
      RandomSource source(320, 200, 21);
      for (auto& p : source.pixels) p = static_cast<std::uint8_t>(p % 64);  // 64+ unused
      // Position (319, 57) is index 57 * 320 + 319 = 18559, directly before row 58, so an
      // off-by-one in a row's range would show. The reference stays valid because the vector is
      // not resized.
      auto& pixel = source.pixels[static_cast<std::size_t>(c.y) * 320 + c.x];
      pixel = 200;
      source.image.palette[200] = before;
      auto picture = NewFrame(o.width, o.height, format);
      YuvPictureMemory memory;
      // This first call fills the frame and the memory; the second call, after the edit, is the
      // one under test.
      converter.Convert(source.image, PlanesOf(*picture), o.layout, &memory);
      if (c.change == Change::kPixel) {
        pixel = 201;
        source.image.palette[201] = {60, 5, 40};
      } else {
        source.image.palette[200] = c.change == Change::kHueOnly ? same_luma : DacEntry{60, 5, 40};
      }
      converter.Convert(source.image, PlanesOf(*picture), o.layout, &memory);
      auto fresh = NewFrame(o.width, o.height, format);
      PaletteToYuv{}.Convert(source.image, PlanesOf(*fresh), o.layout);
      const std::string what = std::string(c.label) + ", " + std::to_string(o.width) + "x" +
                               std::to_string(o.height) +
                               (o.layout == ChromaLayout::k420 ? " 4:2:0" : " 4:4:4");
      EXPECT_EQ(DifferingRows(*fresh, *picture, 0, o.width, o.height), 0) << "luma, " << what;
      EXPECT_EQ(DifferingRows(*fresh, *picture, 1, chroma_width, chroma_height), 0)
          << "Cb, " << what;
      EXPECT_EQ(DifferingRows(*fresh, *picture, 2, chroma_width, chroma_height), 0)
          << "Cr, " << what;
    }
  }
}

// In 4:4:4 each output pixel has its own chroma sample, so all three planes can be checked against
// YuvOf directly, without the reference scaler.
TEST(PaletteToYuv, FullChromaCarriesEachPixelsOwnColour) {
  const RandomSource source(320, 200, 5);
  PaletteToYuv converter;
  for (const auto& [fx, fy] : {std::pair{1, 1}, {5, 6}, {3, 5}, {12, 14}}) {
    const int width = 320 * fx, height = 200 * fy;
    auto frame = NewFrame(width, height, AV_PIX_FMT_YUV444P);
    converter.Convert(source.image, PlanesOf(*frame), ChromaLayout::k444);
    int wrong = 0;
    for (int y = 0; y < height; y += 7) {
      for (int x = 0; x < width; x += 3) {
        // Integer division leads back to the source pixel: at 5x6, x = 12 and y = 14 give column 2
        // and row 2, index 642 of the pixels.
        const auto index = source.pixels[static_cast<std::size_t>(y / fy) * 320 + x / fx];
        const YuvColour c = YuvOf(source.image.palette[index]);
        const auto at = [&](int plane) {
          return frame->data[plane][static_cast<std::ptrdiff_t>(y) * frame->linesize[plane] + x];
        };
        if (at(0) != c.y || at(1) != c.u || at(2) != c.v) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << fx << "x" << fy;
  }
}

TEST(PaletteToYuv, TakesOnlyWholeScales) {
  EXPECT_TRUE(PaletteToYuv::Handles(320, 200, 1600, 1200, ChromaLayout::k420));
  EXPECT_FALSE(PaletteToYuv::Handles(320, 200, 1600, 1000, ChromaLayout::k420));  // 5x5
  EXPECT_TRUE(PaletteToYuv::Handles(320, 200, 1600, 1000, ChromaLayout::k444));
  // 1280 / 320 is 4, but 720 / 200 is 3.6.
  EXPECT_FALSE(PaletteToYuv::Handles(320, 200, 1280, 720, ChromaLayout::k420));
  // Shrinking to half size is refused too, even in 4:4:4.
  EXPECT_FALSE(PaletteToYuv::Handles(320, 200, 160, 100, ChromaLayout::k444));
}

}  // namespace
}  // namespace demopack

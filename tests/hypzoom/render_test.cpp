#include "hypzoom/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>

#include "hypzoom/frame_image.h"
#include "testing/reference_render.h"

namespace demopack::hypzoom {

void PrintTo(RenderKernel kernel, std::ostream* out) {
  *out << KernelName(kernel);
}

namespace {

using testing::FrameImage;
using testing::InDrawnField;

class ZoomRender : public ::testing::Test {
 protected:
  FrameImage Render(std::uint16_t k, std::uint8_t fill = 0) {
    FrameImage image(fill);
    RenderFrame(table_, k, image.view());
    return image;
  }
  const ProductTable table_ = BuildProductTable();
};

TEST(ProductTable, FourTimesTheProductOfTheOffsets) {
  const ProductTable t = BuildProductTable();
  for (int r = 0; r < field::kTableRows; ++r) {
    for (int c = 0; c < field::kTableColumns; ++c) {
      ASSERT_EQ(t[static_cast<std::size_t>(r * 80 + c)], 4 * (c - 80) * (r - 50))
          << "r " << r << " c " << c;
    }
  }
  EXPECT_EQ(t.front(), kLargestProduct);
  EXPECT_EQ(t.back(), kSmallestProduct);
  EXPECT_EQ(t[79], 4 * 50);       // row 0, column 79
  EXPECT_EQ(t[49 * 80], 4 * 80);  // row 49, column 0
}

// Every pixel of the field is floor(4 dx dy / k) mod 128, and the whole frame equals the
// plain per-pixel division.
class ClosedForm : public ZoomRender, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(ClosedForm, WholeFrameMatchesReferenceAndFormula) {
  const std::uint16_t k = GetParam();
  const FrameImage fast = Render(k);
  FrameImage plain;
  reference::RenderFrame(table_, k, plain.view());
  ASSERT_EQ(fast.bytes, plain.bytes);
  for (int row = field::kTopRow; row <= field::kBottomRow; ++row) {
    if (row == field::kAxisRow) continue;
    for (int column = field::kLeftColumn; column <= field::kRightColumn; ++column) {
      ASSERT_EQ(fast.At(row, column), reference::ClosedFormIndex(row, column, k))
          << "row " << row << " column " << column << " k " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Divisors, ClosedForm,
                         ::testing::Values<std::uint16_t>(1, 2, 3, 64, 127, 128));

// Every kernel this build has, each checked where the processor can run it: for every
// divisor its frame equals the reference byte for byte, drawn over a screen whose bytes
// are all 128 or more and differ from row to row, so a kernel that writes one byte
// outside the field (every index is below 128), copies a row from the wrong place or
// leaves a field byte unwritten fails.
class KernelRender : public ZoomRender, public ::testing::WithParamInterface<RenderKernel> {
 protected:
  void SetUp() override {
    const auto runnable = RunnableKernels();
    if (std::find(runnable.begin(), runnable.end(), GetParam()) == runnable.end()) {
      GTEST_SKIP() << KernelName(GetParam()) << " does not run on this processor or build";
    }
  }
  FrameImage Draw(std::uint16_t k, FrameImage image) {
    EXPECT_TRUE(RenderFrameWith(GetParam(), table_, k, image.view()));
    return image;
  }
  static FrameImage PatternedScreen() {
    FrameImage image;
    for (int row = 0; row < vga::kHeight; ++row) {
      for (int column = 0; column < vga::kWidth; ++column) {
        image.At(row, column) = static_cast<std::uint8_t>(0x80 | ((row * 37 + column * 11) & 0x7F));
      }
    }
    return image;
  }
};

TEST_P(KernelRender, EveryDivisorMatchesReferenceOnAPatternedScreen) {
  const FrameImage screen = PatternedScreen();
  for (std::uint16_t k = kMinDivisor; k <= kMaxDivisor; ++k) {
    FrameImage plain = screen;
    reference::RenderFrame(table_, k, plain.view());
    ASSERT_EQ(Draw(k, screen).bytes, plain.bytes) << "k " << k;
  }
}

// Drawn over noise and over the frame of another divisor, the field is the same as on
// a clear screen.
TEST_P(KernelRender, DrawsOverWhateverTheFieldHeld) {
  std::mt19937 noise(199);
  FrameImage noisy;
  for (auto& b : noisy.bytes) b = static_cast<std::uint8_t>(noise());
  for (std::uint16_t k : std::initializer_list<std::uint16_t>{1, 64, 128}) {
    const FrameImage image = Draw(k, Draw(9, noisy));
    FrameImage want = noisy;
    reference::RenderFrame(table_, k, want.view());
    ASSERT_EQ(image.bytes, want.bytes) << "k " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelRender,
                         ::testing::Values(RenderKernel::kPlain, RenderKernel::kSse2,
                                           RenderKernel::kSsse3, RenderKernel::kAvx2),
                         [](const ::testing::TestParamInfo<RenderKernel>& kernel) {
                           return std::string(KernelName(kernel.param));
                         });

// The plain kernel runs everywhere and comes first; RenderFrame draws with the last,
// which on x86-64 is never less than SSE2 (part of the architecture).
// RenderFrame draws what the chosen kernel (the last runnable one) draws, and every
// runnable kernel draws the reference's frame, field and the bytes around it alike.
TEST_F(ZoomRender, RenderFrameAndEveryRunnableKernelDrawTheReferenceFrame) {
  const auto runnable = RunnableKernels();
  ASSERT_FALSE(runnable.empty());
  EXPECT_EQ(runnable.front(), RenderKernel::kPlain);
  EXPECT_EQ(ChosenKernel(), runnable.back());
#if defined(__x86_64__)
  EXPECT_NE(std::find(runnable.begin(), runnable.end(), RenderKernel::kSse2), runnable.end());
#endif
  for (std::uint16_t k : std::initializer_list<std::uint16_t>{1, 3, 100, 128}) {
    FrameImage expected(0x5A);
    reference::RenderFrame(table_, k, expected.view());
    FrameImage drawn(0x5A);
    RenderFrame(table_, k, drawn.view());
    EXPECT_EQ(drawn.bytes, expected.bytes) << "RenderFrame, k " << k;
    for (const RenderKernel kernel : runnable) {
      FrameImage by_kernel(0x5A);
      ASSERT_TRUE(RenderFrameWith(kernel, table_, k, by_kernel.view()));
      EXPECT_EQ(by_kernel.bytes, expected.bytes) << KernelName(kernel) << ", k " << k;
    }
  }
}

TEST_F(ZoomRender, DocumentedPixels) {
  struct Case {
    std::uint16_t k;
    int row, column;
    std::uint8_t index;
  };
  std::vector<Case> cases;
  // Corners: dx 80, dy 50, product 16,000.
  for (auto [k, index] : {std::pair{1, 0}, {2, 64}, {3, 85}, {128, 125}}) {
    for (int row : {99, 199}) {
      for (int column : {80, 239}) {
        cases.push_back(
            {static_cast<std::uint16_t>(k), row, column, static_cast<std::uint8_t>(index)});
      }
    }
  }
  // Next to the centre: product 4.
  for (auto [k, index] :
       {std::pair{1, 4}, {2, 2}, {3, 1}, {4, 1}, {5, 0}, {6, 0}, {64, 0}, {128, 0}}) {
    for (int row : {148, 150}) {
      for (int column : {159, 160}) {
        cases.push_back(
            {static_cast<std::uint16_t>(k), row, column, static_cast<std::uint8_t>(index)});
      }
    }
  }
  // dx 40, dy 25, product 4,000, and its mirror image below the axis.
  for (auto [k, index] : {std::pair{1, 32}, {2, 80}, {128, 31}}) {
    cases.push_back({static_cast<std::uint16_t>(k), 124, 120, static_cast<std::uint8_t>(index)});
    cases.push_back({static_cast<std::uint16_t>(k), 174, 199, static_cast<std::uint8_t>(index)});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.k).At(c.row, c.column), c.index)
        << "row " << c.row << " column " << c.column << " k " << c.k;
  }
}

TEST_F(ZoomRender, MirroredLeftToRightAndTopToBottom) {
  for (std::uint16_t k : std::initializer_list<std::uint16_t>{1, 2, 3, 17, 64, 127, 128}) {
    const FrameImage image = Render(k);
    for (int row = field::kTopRow; row < field::kAxisRow; ++row) {
      const int below = 2 * field::kAxisRow - row;
      for (int column = field::kLeftColumn; column < field::kCentreColumn; ++column) {
        const int across = field::kLeftColumn + field::kRightColumn - column;
        const std::uint8_t v = image.At(row, column);
        ASSERT_EQ(image.At(row, across), v) << "row " << row << " column " << column;
        ASSERT_EQ(image.At(below, column), v) << "row " << row << " column " << column;
        ASSERT_EQ(image.At(below, across), v) << "row " << row << " column " << column;
      }
    }
  }
}

// Whatever the frame buffer held, RenderFrame rewrites every field pixel with an index
// below 128 and leaves every other byte, row 149 included, as it was.
TEST_F(ZoomRender, WritesTheFieldAndNothingElse) {
  constexpr std::uint8_t kCanary = 0xC3;
  for (std::uint16_t k = kMinDivisor; k <= kMaxDivisor; ++k) {
    const FrameImage image = Render(k, kCanary);
    for (int row = 0; row < vga::kHeight; ++row) {
      for (int column = 0; column < vga::kWidth; ++column) {
        if (InDrawnField(row, column)) {
          ASSERT_LT(image.At(row, column), 128) << "row " << row << " column " << column;
        } else {
          ASSERT_EQ(image.At(row, column), kCanary) << "row " << row << " column " << column;
        }
      }
    }
  }
}

// A frame depends on its divisor alone: drawn over an earlier frame or over noise in the
// field, it equals the same frame drawn on a clear screen.
TEST_F(ZoomRender, FrameDependsOnTheDivisorAlone) {
  std::mt19937 noise(149);
  for (std::uint16_t k : std::initializer_list<std::uint16_t>{1, 2, 77, 128}) {
    FrameImage image;
    for (auto& b : image.bytes) b = static_cast<std::uint8_t>(noise());
    RenderFrame(table_, 9, image.view());
    RenderFrame(table_, k, image.view());
    FrameImage clean = Render(k);
    for (int row = 0; row < vga::kHeight; ++row) {
      for (int column = 0; column < vga::kWidth; ++column) {
        if (InDrawnField(row, column)) {
          ASSERT_EQ(image.At(row, column), clean.At(row, column))
              << "k " << k << " row " << row << " column " << column;
        }
      }
    }
  }
}

}  // namespace
}  // namespace demopack::hypzoom

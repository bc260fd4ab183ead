// The two faces: the small text face's cell rules and the heavy capitals' extents.

#include <gtest/gtest.h>

#include <string>

#include "tools/picgen/heavy_face.h"
#include "tools/picgen/small_font.h"

namespace demopack::picgen {
namespace {

// Checks the small face by its pixels and the heavy face by its geometry. Extent scans a small
// glyph's whole cell and reduces it to its outermost rows and rightmost column, which the shape
// tests compare with fixed rows for a class of characters. Heavy letters are sampled through
// Covers in their own units, and a laid-out word is judged by its letter positions and total
// width.
struct GlyphRows {
  int top = kCellRows, bottom = -1, right = -1;
};

// A glyph without pixels returns the starting values, with bottom and right at -1. The lookup is
// dereferenced unchecked, so the character must be one the face has.
GlyphRows Extent(char ch) {
  GlyphRows rows;
  const auto glyph = FindSmallGlyph(ch);
  for (int row = 0; row < kCellRows; ++row) {
    for (int column = 0; column < kMaxGlyphWidth; ++column) {
      if (glyph->Pixel(column, row)) {
        rows.top = std::min(rows.top, row);
        rows.bottom = std::max(rows.bottom, row);
        rows.right = std::max(rows.right, column);
      }
    }
  }
  return rows;
}

struct ShapeClass {
  const char* name;
  const char* members;
  int top, bottom;
};

class SmallFaceShape : public testing::TestWithParam<ShapeClass> {};

TEST_P(SmallFaceShape, SitsOnTheBaselineAtItsHeight) {
  for (const char* ch = GetParam().members; *ch != '\0'; ++ch) {
    // A fatal assertion, because Extent below dereferences the same lookup.
    ASSERT_TRUE(FindSmallGlyph(*ch).has_value()) << *ch;
    const GlyphRows rows = Extent(*ch);
    EXPECT_EQ(rows.top, GetParam().top) << "'" << *ch << "'";
    EXPECT_EQ(rows.bottom, GetParam().bottom) << "'" << *ch << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, SmallFaceShape,
    testing::Values(ShapeClass{"Capitals", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, 6},
                    ShapeClass{"Digits", "0123456789", 0, 6},
                    ShapeClass{"XHeight", "acemnorsuvwxz", 2, 6},
                    ShapeClass{"Ascenders", "bdhkl", 0, 6}, ShapeClass{"Descenders", "gpqy", 2, 8},
                    ShapeClass{"AscenderAndDescender", "j", 0, 8}, ShapeClass{"Marks", "!?", 0, 6}),
    [](const testing::TestParamInfo<ShapeClass>& test) { return std::string(test.param.name); });

TEST(SmallFace, GlyphsLeaveTheLastColumnOfTheirCellEmpty) {
  for (char ch : SmallFontCharacters()) {
    EXPECT_LT(Extent(ch).right, kCellWidth - 1) << "'" << ch << "'";
  }
  // The space must exist as a glyph yet draw nothing, so bottom keeps its starting value.
  EXPECT_EQ(Extent(' ').bottom, -1);
}

TEST(SmallFace, HasThePunctuationOfTheTexts) {
  for (char ch : std::string(".,'-:;!?")) EXPECT_TRUE(FindSmallGlyph(ch).has_value()) << ch;
  EXPECT_FALSE(FindSmallGlyph('~').has_value());
  EXPECT_EQ(Extent('.').bottom, kBaselineRow);
  EXPECT_GT(Extent(',').bottom, kBaselineRow);
}

TEST(HeavyFace, EveryCapitalReachesAllFourEdgesOfItsBox) {
  // Sampling a fine grid: a letter that touches its edges fills a logo box exactly.
  for (char ch = 'A'; ch <= 'Z'; ++ch) {
    const HeavyLetter* letter = FindHeavyLetter(ch);
    ASSERT_NE(letter, nullptr) << ch;
    bool left = false, right = false, top = false, bottom = false, outside = false;
    // Samples sit at the centres of 0.1-unit squares, so the first one, 0.05, is the one that can
    // satisfy the left or top test. The scan runs one unit past the box to catch a letter that
    // spills over its right or bottom edge.
    for (double y = 0.05; y < kHeavyHeight + 1; y += 0.1) {
      for (double x = 0.05; x < letter->width + 1; x += 0.1) {
        if (!letter->Covers(x, y)) continue;
        outside |= x > letter->width || y > kHeavyHeight;
        left |= x < 0.1;
        right |= x > letter->width - 0.1;
        top |= y < 0.1;
        bottom |= y > kHeavyHeight - 0.1;
      }
    }
    EXPECT_TRUE(left && right && top && bottom) << ch;
    EXPECT_FALSE(outside) << ch;
  }
  EXPECT_EQ(FindHeavyLetter('a'), nullptr);
}

TEST(HeavyFace, CountersAreCut) {
  const HeavyLetter* o = FindHeavyLetter('O');
  EXPECT_FALSE(o->Covers(6, 9));      // the hole
  EXPECT_TRUE(o->Covers(1, 9));       // the stroke
  EXPECT_FALSE(o->Covers(0.2, 0.2));  // the cut corner
}

TEST(HeavyFace, WordsSetLettersTwoUnitsApart) {
  const auto word = LayOutHeavyWord("IO");
  ASSERT_TRUE(word.has_value());
  ASSERT_EQ(word->letters.size(), 2u);
  EXPECT_EQ(word->letters[1].left, 4 + kHeavyGap);
  EXPECT_EQ(word->width, 4 + kHeavyGap + 12);
  EXPECT_FALSE(LayOutHeavyWord("I O!").has_value());
}

}  // namespace
}  // namespace demopack::picgen

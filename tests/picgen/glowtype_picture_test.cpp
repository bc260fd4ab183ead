// GLOWTYPE's picture against its index plan: indices 1-185 in reading order, one per
// character, with a few groups, two pauses, a hidden word and an empty tail.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "art/glowtype.h"
#include "art/hypzoom_logo.h"
#include "picture_facts.h"
#include "tools/picgen/description.h"

namespace demopack::art_test {
namespace {

constexpr int kBackground = 255;
constexpr int kLastCharacter = 185;
constexpr int kTextLeft = 33;  // every line starts here, so cells are 8 columns from it

class Glowtype : public testing::Test {
 protected:
  const PictureFacts facts{art::glowtype};

  // How many character columns the pixels of `index` fall into.
  int CellsOf(int index) const {
    std::set<int> cells;
    for (std::size_t i = 0; i < art::glowtype.size(); ++i) {
      if (art::glowtype[i] == index) cells.insert((static_cast<int>(i % kWidth) - kTextLeft) / 8);
    }
    return static_cast<int>(cells.size());
  }
};

// Lines never share a row, so two indices lie on one line exactly when their rows overlap.
bool SameLine(const Bounds& a, const Bounds& b) {
  return b.top <= a.bottom && a.top <= b.bottom;
}

TEST_F(Glowtype, BackgroundIs255AndTextStaysInItsArea) {
  EXPECT_EQ(art::glowtype[0], kBackground);
  EXPECT_GT(facts[kBackground].count, 60000);
  const Bounds text = facts.Drawn(kBackground);
  EXPECT_TRUE(Within(text, {33, 33, 286, 137}));
  EXPECT_EQ(text.left, 33);
  EXPECT_EQ(text.top, 33);
  EXPECT_EQ(text.bottom, 137);
}

TEST_F(Glowtype, EveryCharacterIndexHasPixelsExceptThePauses) {
  for (int index = 1; index <= kLastCharacter; ++index) {
    const bool pause = index == 28 || index == 32;
    EXPECT_EQ(facts[index].empty(), pause) << "index " << index;
  }
}

TEST_F(Glowtype, NoPixelUsesAnIndexFrom186To254) {
  for (int index = kLastCharacter + 1; index < kBackground; ++index) {
    EXPECT_TRUE(facts[index].empty()) << "index " << index;
  }
}

TEST_F(Glowtype, IndicesFollowReadingOrder) {
  // Each index lies either further right on the same line or wholly below the previous one.
  int previous = 1;
  for (int index = 2; index <= kLastCharacter; ++index) {
    if (facts[index].empty()) continue;
    const Bounds& a = facts[previous];
    const Bounds& b = facts[index];
    if (SameLine(a, b)) {
      EXPECT_GT(b.left, a.right) << "index " << index << " is not right of index " << previous;
    } else {
      EXPECT_GT(b.top, a.bottom) << "index " << index << " is not below index " << previous;
    }
    previous = index;
  }
}

TEST_F(Glowtype, PausesFallInTheSecondLine) {
  // Indices around both pauses share the second line, which lies below the first.
  for (int index : {27, 29, 31, 33}) {
    EXPECT_TRUE(SameLine(facts[index], facts[25])) << "index " << index;
  }
  EXPECT_FALSE(SameLine(facts[25], facts[1]));
  EXPECT_GT(facts[25].top, facts[1].bottom);
}

TEST_F(Glowtype, GroupsShareOneIndexEach) {
  // Indices whose pixels span several characters, in index order, with their cell
  // counts: the initials "K.T.", "Iron Lotus." (its space draws nothing), an ellipsis,
  // the effect's name and the second ellipsis.
  std::vector<int> spans;
  for (int index = 1; index <= kLastCharacter; ++index) {
    if (!facts[index].empty() && CellsOf(index) > 1) spans.push_back(CellsOf(index));
  }
  EXPECT_EQ(spans, (std::vector<int>{4, 10, 3, 8, 3}));
}

TEST_F(Glowtype, TheWordOtherIsDrawnInIndexZero) {
  const Bounds& hidden = facts[0];
  ASSERT_FALSE(hidden.empty());
  EXPECT_EQ(CellsOf(0), 5);
  // On one line, behind everything else drawn in that line's rows.
  EXPECT_LT(hidden.bottom - hidden.top, 9);
  for (int index = 1; index <= kLastCharacter; ++index) {
    const Bounds& b = facts[index];
    if (!b.empty() && SameLine(b, hidden)) {
      EXPECT_LT(b.right, hidden.left) << "index " << index;
    }
  }
}

TEST(GlowtypeDescription, NineLinesInParagraphsOfFourTwoOneAndTwo) {
  std::ifstream in(std::string(DEMOPACK_SOURCE_DIR) + "/shows/art/glowtype.pic");
  std::stringstream text;
  text << in.rdbuf();
  const picgen::Description description = picgen::ParseDescription(text.str());
  std::vector<int> tops;
  for (const auto& command : description.commands) {
    const auto* run = std::get_if<picgen::TextOp>(&command.op);
    ASSERT_NE(run, nullptr);
    tops.push_back(run->glyphs.front().at.y);
  }
  ASSERT_EQ(tops.size(), 9u);
  std::vector<int> paragraphs{1};
  for (std::size_t i = 1; i < tops.size(); ++i) {
    const int step = tops[i] - tops[i - 1];
    ASSERT_GE(step, 9);
    if (step == 9) {
      ++paragraphs.back();
    } else {
      paragraphs.push_back(1);
    }
  }
  EXPECT_EQ(paragraphs, (std::vector<int>{4, 2, 1, 2}));
  EXPECT_EQ(description.pauses, (std::vector<picgen::Index>{28, 32}));
}

TEST(HypzoomLogo, IsWhiteMostlyWithMagentaAndCyanInItsArea) {
  static_assert(art::hypzoom_logo.size() == 29'098);
  const PictureFacts facts(art::hypzoom_logo);
  EXPECT_EQ(facts.Used(), (std::set<int>{0, 253, 254, 255}));
  EXPECT_TRUE(Within(facts.Drawn(0), {86, 14, 241, 90}));
  EXPECT_GT(facts[255].count, facts[254].count + facts[253].count);
}

}  // namespace
}  // namespace demopack::art_test

// RECFILL's and LOGOSHOW's pictures against their index plans.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "art/logoshow.h"
#include "art/recfill.h"
#include "picture_facts.h"
#include "tools/picgen/description.h"

namespace demopack::art_test {
namespace {

picgen::Description LoadDescription(const std::string& relative) {
  std::ifstream in(std::string(DEMOPACK_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return picgen::ParseDescription(text.str());
}

TEST(Recfill, UsesOnlyTheBackgroundAndTheFourBlockIndices) {
  const PictureFacts facts(art::recfill);
  EXPECT_EQ(facts.Used(), (std::set<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(art::recfill[0], 0);
}

struct BlockPlan {
  int index;
  int top, bottom;
};

class RecfillBlock : public testing::TestWithParam<BlockPlan> {};

TEST_P(RecfillBlock, LiesInItsRowsLeftAlignedBetweenColumns25And273) {
  const BlockPlan plan = GetParam();
  const PictureFacts facts(art::recfill);
  const Bounds& block = facts[plan.index];
  EXPECT_EQ(block.top, plan.top);
  EXPECT_EQ(block.bottom, plan.bottom);
  EXPECT_EQ(block.left, 25);
  EXPECT_LE(block.right, 273);
}

INSTANTIATE_TEST_SUITE_P(Plan, RecfillBlock,
                         testing::Values(BlockPlan{1, 26, 50}, BlockPlan{2, 76, 82},
                                         BlockPlan{3, 107, 113}, BlockPlan{4, 144, 150}));

TEST(Recfill, FirstBlockHasThreeLinesNineRowsApart) {
  const auto row_has_block_one = [](int y) {
    for (int x = 0; x < kWidth; ++x) {
      if (PixelAt(art::recfill, x, y) == 1) return true;
    }
    return false;
  };
  for (int top : {26, 35, 44}) {
    for (int y = top; y < top + 7; ++y) EXPECT_TRUE(row_has_block_one(y)) << "row " << y;
  }
  // Between the lines only a comma's tail may reach down one row.
  for (int y : {34, 42, 43}) EXPECT_FALSE(row_has_block_one(y)) << "row " << y;
}

TEST(Recfill, EveryBlockEndsInARowOfExclamationMarks) {
  const picgen::Description description = LoadDescription("shows/art/recfill.pic");
  std::map<int, std::string> last_text;  // block index -> its last run, as drawn
  for (const auto& command : description.commands) {
    const auto* text = std::get_if<picgen::TextOp>(&command.op);
    ASSERT_NE(text, nullptr);
    std::string run;
    for (const auto& glyph : text->glyphs) run += glyph.ch;
    last_text[text->glyphs.front().index] = run;
  }
  ASSERT_EQ(last_text.size(), 4u);
  for (const auto& [index, run] : last_text) {
    EXPECT_GE(run.size() - run.find_last_not_of('!') - 1, 8u) << "block " << index << ": " << run;
  }
}

TEST(Logoshow, IsIndexOneOnIndexZeroFillingItsBoxExactly) {
  const PictureFacts facts(art::logoshow);
  EXPECT_EQ(facts.Used(), (std::set<int>{0, 1}));
  EXPECT_TRUE(Matches(facts[1], {34, 39, 263, 150}));
}

TEST(Logoshow, HasTwoWordsOneAboveTheOther) {
  std::vector<std::pair<int, int>> bands;  // runs of rows that hold logo pixels
  for (int y = 0; y < 200; ++y) {
    bool drawn = false;
    for (int x = 0; x < kWidth; ++x) drawn |= PixelAt(art::logoshow, x, y) == 1;
    if (drawn && (bands.empty() || bands.back().second != y - 1)) bands.push_back({y, y});
    if (drawn) bands.back().second = y;
  }
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].first, 39);
  EXPECT_EQ(bands[1].second, 150);
}

TEST(Logoshow, LettersAreCrossedByHairlineCracks) {
  // A crack pixel is background with logo on both sides, left and right or above and
  // below: the letters' own counters are many pixels wide, so only cracks do that.
  int hairline = 0;
  for (int y = 40; y < 150; ++y) {
    for (int x = 35; x < 263; ++x) {
      if (PixelAt(art::logoshow, x, y) != 0) continue;
      const bool across =
          PixelAt(art::logoshow, x - 1, y) == 1 && PixelAt(art::logoshow, x + 1, y) == 1;
      const bool down =
          PixelAt(art::logoshow, x, y - 1) == 1 && PixelAt(art::logoshow, x, y + 1) == 1;
      hairline += across || down;
    }
  }
  EXPECT_GT(hairline, 200);
  // Still mostly letter: the cracks are thin.
  EXPECT_GT(PictureFacts(art::logoshow)[1].count, 20 * hairline);
}

}  // namespace
}  // namespace demopack::art_test

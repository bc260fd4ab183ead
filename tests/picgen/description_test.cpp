// The picture description parser: what it makes of good input, and how it refuses bad
// input (with the line of the fault).

#include "tools/picgen/description.h"

#include <gtest/gtest.h>

#include <string>

namespace demopack::picgen {
namespace {

// Commands written as `text` and as `type` are both held as a TextOp, so this serves both. A
// command number that is not there, or a command of another kind, throws and so fails the test.
std::vector<GlyphStamp> Glyphs(const Description& description, std::size_t command) {
  return std::get<TextOp>(description.commands.at(command).op).glyphs;
}

TEST(Description, DefaultsToAFullScreenOnIndexZero) {
  const Description d = ParseDescription("# nothing but a comment\n\n");
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 200);
  EXPECT_EQ(d.background, 0);
  EXPECT_TRUE(d.commands.empty());
}

TEST(Description, TextPlacesEveryCharacterInItsCellWithOneIndex) {
  const Description d = ParseDescription("text 10 20 7 \"AB C\"  # a comment\n");
  const auto glyphs = Glyphs(d, 0);
  ASSERT_EQ(glyphs.size(), 3u);  // the space draws nothing
  EXPECT_EQ(glyphs[0].ch, 'A');
  EXPECT_EQ(glyphs[2].ch, 'C');
  // The space draws nothing but takes up its cell: C is the fourth character and stands three
  // 8-pixel cells on, at x = 34.
  EXPECT_EQ(glyphs[2].at.x, 10 + 3 * 8);
  EXPECT_EQ(glyphs[2].at.y, 20);
  for (const auto& g : glyphs) EXPECT_EQ(g.index, 7);
  EXPECT_EQ(d.commands[0].line, 1);
}

TEST(Description, TypeCountsGroupsPausesAndFixedWords) {
  // Counting starts at 5, and `last 9` is a check, not a setting: parsing throws if the last index
  // counted is any other.
  const Description d = ParseDescription(
      "next 5\n"
      "type 0 0 \"ab| {c.d} [0:xy] e\"\n"
      "last 9\n");
  std::string chars;
  std::vector<int> indices;
  std::vector<int> columns;
  for (const auto& g : Glyphs(d, 0)) {
    chars += g.ch;
    indices.push_back(g.index);
    columns.push_back(g.at.x / 8);
  }
  EXPECT_EQ(chars, "abc.dxye");
  // a=5 b=6, pause 7 (no room), group 8, fixed word in 0, e=9.
  EXPECT_EQ(indices, (std::vector<int>{5, 6, 8, 8, 8, 0, 0, 9}));
  // Spaces take a column but no index, while the braces, the pause mark and the `[0:` and `]`
  // around the fixed word take no column. So c stands in column 3, after a, b and one space, and e
  // in column 10.
  EXPECT_EQ(columns, (std::vector<int>{0, 1, 3, 4, 5, 7, 8, 10}));
  EXPECT_EQ(d.pauses, (std::vector<Index>{7}));
}

TEST(Description, CountingCarriesOverFromOneRunToTheNext) {
  // Without a `next`, counting starts at 1: a and b get 1 and 2, and c in the second command goes
  // on with 3.
  const Description d = ParseDescription("type 0 0 \"ab\"\ntype 0 9 \"c\"\nlast 3\n");
  EXPECT_EQ(Glyphs(d, 1).at(0).index, 3);
}

TEST(Description, PreviewColoursRangesOfIndices) {
  // A range includes both its ends: 3-5 sets 3, 4 and 5 and leaves 2 and 6 unset. The colour 0 0 0
  // still counts as set, which keeps a chosen black apart from no colour.
  const Description d = ParseDescription("preview 3-5 1 2 63\npreview 9 0 0 0\n");
  EXPECT_FALSE(d.preview[2].has_value());
  ASSERT_TRUE(d.preview[5].has_value());
  EXPECT_EQ(d.preview[5]->blue, 63);
  EXPECT_TRUE(d.preview[9].has_value());
  EXPECT_FALSE(d.preview[6].has_value());
}

TEST(Description, SizeBoundsEveryPosition) {
  // Two 8-pixel cells fill the width of 16 exactly, and a third would end at 24. A glyph needs
  // more than 8 rows, so a height of 9 holds it and 8 does not.
  const Description d = ParseDescription("size 16 9\ntext 0 0 1 \"AB\"\n");
  EXPECT_EQ(d.width, 16);
  EXPECT_THROW(ParseDescription("size 16 9\ntext 0 0 1 \"ABC\"\n"), DescriptionError);
  EXPECT_THROW(ParseDescription("size 16 8\ntext 0 0 1 \"A\"\n"), DescriptionError);
}

struct BadInput {
  // Becomes part of the GoogleTest test name, so it has to be unique and made of letters and
  // digits, without spaces or punctuation.
  const char* name;
  const char* text;
  // Counted from 1, with blank lines and comment lines included.
  int line;
  const char* message;  // a part of what the error says
};

class DescriptionRefuses : public testing::TestWithParam<BadInput> {};

TEST_P(DescriptionRefuses, NamingTheLine) {
  const BadInput& bad = GetParam();
  try {
    ParseDescription(bad.text);
    FAIL() << "accepted: " << bad.text;
  } catch (const DescriptionError& error) {
    EXPECT_EQ(error.line(), bad.line) << error.what();
    EXPECT_NE(error.message().find(bad.message), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("line " + std::to_string(bad.line)),
              std::string::npos);
  }
}

// Several cases sit just past a limit. With 50 rows the last one is 49, so row 50 is refused;
// three letters from column 300 need 24 pixels and would end at 324 of 320; after `next 255`, a
// takes 255 and b would need 256. The function at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    BadInputs, DescriptionRefuses,
    testing::Values(
        BadInput{"UnknownCommand", "size 320 200\n\ntxt 0 0 1 \"A\"\n", 3, "unknown command 'txt'"},
        BadInput{"TooFewArguments", "rect 0 0 5 5\n", 1, "takes 5 arguments"},
        BadInput{"TooManyArguments", "background 1 2\n", 1, "takes 1 argument:"},
        BadInput{"NotANumber", "background x1\n", 1, "whole number"},
        BadInput{"NumberWithTail", "rect 0 0 5 5x 1\n", 1, "whole number"},
        BadInput{"IndexTooLarge", "background 256\n", 1, "outside 0-255"},
        BadInput{"NegativeColumn", "line -1 0 5 5 1\n", 1, "outside 0-319"},
        BadInput{"RowOffPicture", "size 100 50\nrect 0 0 10 50 1\n", 2, "outside 0-49"},
        BadInput{"HugeSize", "size 100000 10\n", 1, "outside 1-4096"},
        BadInput{"SizeAfterDrawing", "rect 0 0 1 1 1\nsize 10 10\n", 2, "before anything"},
        BadInput{"BoxBackwards", "rect 9 0 5 5 1\n", 1, "above or left"},
        BadInput{"UnclosedQuote", "text 0 0 1 \"ABC\n", 1, "closing quote"},
        BadInput{"TextNotQuoted", "text 0 0 1 ABC\n", 1, "double quotes"},
        BadInput{"MissingGlyph", "text 0 0 1 \"A~\"\n", 1, "no glyph for '~'"},
        BadInput{"TextOffTheRight", "text 300 0 1 \"ABC\"\n", 1, "runs off the picture"},
        BadInput{"TextOffTheBottom", "text 0 195 1 \"A\"\n", 1, "runs off the picture"},
        BadInput{"UnclosedGroup", "type 0 0 \"{AB\"\n", 1, "no closing '}'"},
        BadInput{"StrayCloser", "type 0 0 \"AB}\"\n", 1, "without its opening"},
        BadInput{"EmptyGroup", "type 0 0 \"{ }\"\n", 1, "empty group"},
        BadInput{"PauseInGroup", "type 0 0 \"{A|B}\"\n", 1, "plain characters"},
        BadInput{"FixedWordWithoutIndex", "type 0 0 \"[other]\"\n", 1, "[I:chars]"},
        BadInput{"FixedWordBadIndex", "type 0 0 \"[300:ab]\"\n", 1, "index 0-255"},
        BadInput{"CountPast255", "next 255\ntype 0 0 \"ab\"\n", 2, "past 255"},
        BadInput{"LastMismatch", "type 0 0 \"abc\"\n# two lines on\nlast 4\n", 3, "is 3, not 4"},
        BadInput{"LastBeforeCounting", "last 1\n", 1, "no counted index"},
        BadInput{"LogoLowerCase", "logo 0 0 99 20 1 \"Iron\"\n", 1, "A-Z"},
        BadInput{"LogoEmpty", "logo 0 0 99 20 1 \"  \"\n", 1, "no letters"},
        BadInput{"PreviewBackwards", "preview 9-3 1 1 1\n", 1, "runs backwards"},
        BadInput{"PreviewBadRange", "preview 1-x 1 1 1\n", 1, "not an index"},
        BadInput{"PreviewTooBright", "preview 1 64 0 0\n", 1, "outside 0-63"},
        BadInput{"LineStartsWithText", "\"A\"\n", 1, "start with a command"}),
    [](const testing::TestParamInfo<BadInput>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace demopack::picgen

// Drawing descriptions into pixels, cutting them to size, and the generator program.

#include "tools/picgen/render.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/picgen/description.h"
#include "tools/picgen/output.h"

namespace demopack::picgen {
namespace {

// Tests the path from description text to finished files. Most drawing tests parse a short
// description, render it to a Canvas and measure one colour index with ExtentOf. The output tests
// call the cutting and text functions directly, while the Picgen fixture runs the built program
// through the shell and judges it by exit code, standard error and the files it leaves.
struct Extent {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
};

// An index that was not drawn gives count 0 with right and bottom at -1.
Extent ExtentOf(const Canvas& canvas, Index index) {
  Extent e;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      if (canvas.At(x, y) != index) continue;
      e.left = std::min(e.left, x);
      e.right = std::max(e.right, x);
      e.top = std::min(e.top, y);
      e.bottom = std::max(e.bottom, y);
      ++e.count;
    }
  }
  return e;
}

TEST(Render, TextSitsInItsCellsAndLaterCommandsDrawOver) {
  const Canvas canvas = Render(ParseDescription(
      "size 40 12\nbackground 9\ntext 2 1 3 \"HH\"\nrect 0 0 39 0 4\nrect 10 1 10 11 5\n"));
  // H is 6 wide and 7 high: cells at columns 2 and 10; the second H's left stem is
  // drawn over by the later rectangle.
  const Extent h = ExtentOf(canvas, 3);
  EXPECT_EQ(h.left, 2);
  // The second cell starts at column 10 and its H is 6 wide, so its right stem ends at 10 + 6 - 1
  // = 15. The later rectangle covers column 10 alone and leaves that stem in place.
  EXPECT_EQ(h.right, 15);
  EXPECT_EQ(h.top, 1);
  EXPECT_EQ(h.bottom, 7);
  EXPECT_EQ(canvas.At(10, 3), 5);
  // The first rectangle fills row 0 from column 0 to 39. The text and the second rectangle start
  // at row 1, so none of its 40 pixels is lost.
  EXPECT_EQ(ExtentOf(canvas, 4).count, 40);
  EXPECT_EQ(canvas.At(39, 11), 9);
}

struct LogoBox {
  const char* word;
  int left, top, right, bottom;
};

class RenderLogo : public testing::TestWithParam<LogoBox> {};

TEST_P(RenderLogo, FillsItsBoxEdgeToEdge) {
  const LogoBox& box = GetParam();
  std::ostringstream text;
  text << "logo " << box.left << ' ' << box.top << ' ' << box.right << ' ' << box.bottom << " 1 \""
       << box.word << "\"\n";
  // The description has no size line, so the boxes depend on the default canvas being large enough
  // to hold them.
  const Extent e = ExtentOf(Render(ParseDescription(text.str())), 1);
  EXPECT_EQ(e.left, box.left);
  EXPECT_EQ(e.top, box.top);
  EXPECT_EQ(e.right, box.right);
  EXPECT_EQ(e.bottom, box.bottom);
}

// The boxes stretch and squeeze the same letter shapes: the two-word logo spans 320 columns in 21
// rows, while WAXY gets 36 by 9 pixels. Rounding that loses an edge pixel shows up at such
// different scales.
INSTANTIATE_TEST_SUITE_P(Boxes, RenderLogo,
                         testing::Values(LogoBox{"IRON", 71, 39, 226, 88},
                                         LogoBox{"LOTUS", 34, 101, 263, 150},
                                         LogoBox{"IRON LOTUS", 0, 0, 319, 20},
                                         LogoBox{"WAXY", 5, 5, 40, 13}));

TEST(Render, CrackIsAnUnbrokenLineBetweenItsEnds) {
  const CrackOp crack{{10, 10}, {150, 90}, 0, 77};
  const std::vector<Point> points = CrackPoints(crack);
  EXPECT_EQ(points.front().x, 10);
  EXPECT_EQ(points.back().y, 90);
  EXPECT_GT(points.size(), 8u);

  // The background is 1 so that index 0 marks the crack and nothing else.
  const Canvas canvas =
      Render(ParseDescription("size 160 100\nbackground 1\ncrack 10 10 150 90 0 77\n"));
  // Flood along 8-neighbours from one end must reach the other.
  std::vector<bool> seen(canvas.pixels.size());
  std::vector<Point> todo{{10, 10}};
  while (!todo.empty()) {
    const Point p = todo.back();
    todo.pop_back();
    // The bounds test must come first, because the neighbours pushed below can lie outside the
    // canvas.
    if (!canvas.Contains(p.x, p.y) || canvas.At(p.x, p.y) != 0) continue;
    const auto at = static_cast<std::size_t>(p.y * canvas.width + p.x);
    // Neighbours push each other back onto the list, so without this check the flood would not
    // end.
    if (seen[at]) continue;
    seen[at] = true;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) todo.push_back({p.x + dx, p.y + dy});
    }
  }
  // The offset of the far end, column 150 of row 90 in a picture 160 wide.
  EXPECT_TRUE(seen[90 * 160 + 150]);
  // The same seed draws the same crack; another seed another one.
  EXPECT_EQ(Render(ParseDescription("size 160 100\ncrack 10 10 150 90 1 77\n")).pixels,
            Render(ParseDescription("size 160 100\ncrack 10 10 150 90 1 77\n")).pixels);
  EXPECT_NE(Render(ParseDescription("size 160 100\ncrack 10 10 150 90 1 77\n")).pixels,
            Render(ParseDescription("size 160 100\ncrack 10 10 150 90 1 78\n")).pixels);
}

TEST(Output, CutKeepsTheFirstBytesAndRefusesToDropDrawnPixels) {
  Canvas canvas(10, 4, 0);
  canvas.Set(3, 2, 7);
  // The drawn pixel is at offset 2 * 10 + 3 = 23, so 24 bytes is the shortest cut that keeps it
  // and 23 would drop it.
  EXPECT_EQ(CutPicture(canvas, 0, 24).size(), 24u);
  EXPECT_THROW(CutPicture(canvas, 0, 23), OutputError);
  // The canvas holds 10 * 4 = 40 pixels, so a cut to 41 asks for more than there is.
  EXPECT_THROW(CutPicture(canvas, 0, 41), OutputError);
  EXPECT_THROW(CutPicture(canvas, 0, 0), OutputError);
}

TEST(Output, SourceAndHeaderDeclareOneArray) {
  const std::string header = HeaderText("demo", 3, "x.pic");
  EXPECT_NE(header.find("namespace demopack::art"), std::string::npos);
  EXPECT_NE(header.find("extern const std::array<std::uint8_t, 3> demo;"), std::string::npos);
  const std::string source = SourceText("demo", {1, 200, 0}, "art/demo.h", "x.pic");
  EXPECT_NE(source.find("#include \"art/demo.h\""), std::string::npos);
  EXPECT_NE(source.find("1, 200, 0,"), std::string::npos);
  // The name becomes a C++ identifier in the generated text, so a leading digit or a hyphen has to
  // be refused.
  EXPECT_TRUE(IsArrayName("hypzoom_logo"));
  EXPECT_FALSE(IsArrayName("9lives"));
  EXPECT_FALSE(IsArrayName("bad-name"));
}

// The generator program itself: exit code and message on standard error.
class Picgen : public testing::Test {
 protected:
  // Named after the running test, so tests run in parallel do not overwrite each other's input and
  // error files.
  std::filesystem::path dir = std::filesystem::path(DEMOPACK_BINARY_DIR) / "tests" / "art" /
                              testing::UnitTest::GetInstance()->current_test_info()->name();
  void SetUp() override { std::filesystem::create_directories(dir); }

  int Run(const std::string& description, const std::string& arguments) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program reads it.
    std::ofstream(dir / "in.pic") << description;
    const std::string command = std::string(DEMOPACK_BINARY_DIR) + "/tools/picgen/picgen --input " +
                                (dir / "in.pic").string() + " " + arguments + " 2> " +
                                (dir / "stderr.txt").string();
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code. A command that did not exit normally
    // gives -1, which matches no expected code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() const {
    std::ifstream in(dir / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(Picgen, BadDescriptionFailsWithFileAndLine) {
  EXPECT_EQ(Run("size 320 200\nbackground 0\ntext 0 0 1 \"A\n",
                "--name x --source " + (dir / "x.cpp").string()),
            1);
  EXPECT_NE(Stderr().find("in.pic:3: error: text has no closing quote"), std::string::npos)
      << Stderr();
  EXPECT_FALSE(std::filesystem::exists(dir / "x.cpp"));
}

TEST_F(Picgen, DrawnPixelPastTheCutFails) {
  // 320 bytes keep just row 0 of a picture 320 wide, and the rectangle lies on row 150.
  EXPECT_EQ(
      Run("rect 0 150 5 150 1\n", "--name x --bytes 320 --source " + (dir / "x.cpp").string()), 1);
  EXPECT_NE(Stderr().find("row 150"), std::string::npos) << Stderr();
}

TEST_F(Picgen, GoodDescriptionWritesSourceHeaderAndPreview) {
  // 3200 bytes are ten rows, enough for text 7 pixels high at the top. The assertion is fatal
  // because file_size below throws when the file is missing.
  ASSERT_EQ(Run("text 0 0 1 \"OK\"\n",
                "--name ok --bytes 3200 --source " + (dir / "ok.cpp").string() + " --header " +
                    (dir / "ok.h").string() + " --png " + (dir / "ok.png").string()),
            0)
      << Stderr();
  EXPECT_TRUE(std::filesystem::exists(dir / "ok.cpp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "ok.h"));
  EXPECT_GT(std::filesystem::file_size(dir / "ok.png"), 100u);
}

}  // namespace
}  // namespace demopack::picgen

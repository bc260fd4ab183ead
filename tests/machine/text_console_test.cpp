/*
 * Checks a text-mode console that turns a byte stream into character cells in the machine's
 * memory. The tests send bytes through the console's Write, or through the machine's ConsoleWrite
 * once the console is installed, then read cells and cursor back from memory rather than asking
 * the console. They cover control bytes, wrapping, tabs, scrolling, echoing and a cursor position
 * beyond the screen. A text video mode is set before anything is written, so each test starts from
 * blank cells and a cursor at column 0, row 0.
 */
#include "machine/text_console.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"

namespace demopack {
namespace {

class TextConsoleTest : public ::testing::Test {
 protected:
  TextConsoleTest() { machine.SetVideoMode(text::kVideoMode); }

  // Trailing spaces are trimmed, so an untouched row reads as "" and spaces written at a row's end
  // cannot be told from blank cells. Attributes are not looked at.
  std::string Row(int row) const {
    std::string out;
    for (int column = 0; column < text::kColumns; ++column) {
      out.push_back(static_cast<char>(text::CellAt(machine.memory(), column, row).character));
    }
    const auto end = out.find_last_not_of(' ');
    return end == std::string::npos ? "" : out.substr(0, end + 1);
  }
  text::CursorPosition Cursor() const { return text::Cursor(machine.memory()); }

  // The console is built on this machine, so the machine must be declared first: members are
  // constructed in this order and destroyed in reverse.
  Machine machine;
  TextConsole console{machine};
};

TEST_F(TextConsoleTest, ModeSetLeavesABlankScreenWithTheCursorHome) {
  console.Write("dirt\r\n\r\nmore");
  machine.SetVideoMode(text::kVideoMode);
  for (int row = 0; row < text::kRows; ++row) {
    for (int column = 0; column < text::kColumns; ++column) {
      ASSERT_EQ(text::CellAt(machine.memory(), column, row), (text::Cell{0x20, 0x07}))
          << column << "," << row;
    }
  }
  EXPECT_EQ(Cursor(), (text::CursorPosition{0, 0}));
  EXPECT_EQ(machine.video_mode(), 0x03);
}

TEST_F(TextConsoleTest, WritesCharactersWithTheDefaultAttributeAndMovesTheCursor) {
  console.Write("A:\\>");
  EXPECT_EQ(Row(0), "A:\\>");
  EXPECT_EQ(text::CellAt(machine.memory(), 0, 0), (text::Cell{'A', 0x07}));
  EXPECT_EQ(text::CellAt(machine.memory(), 3, 0).attribute, 0x07);
  EXPECT_EQ(Cursor(), (text::CursorPosition{4, 0}));
  // The bytes live where a program would look for them: B800:0000, character first.
  EXPECT_EQ(machine.memory().Read8(FarPtr{0x0000, 0xB800}), 'A');
  EXPECT_EQ(machine.memory().Read8(FarPtr{0x0001, 0xB800}), 0x07);
  // Each cell takes two bytes, so column 3 starts at offset 6.
  EXPECT_EQ(machine.memory().Read8(FarPtr{0x0006, 0xB800}), '>');
}

struct ControlCase {
  const char* name;
  std::string bytes;
  std::string row0, row1;
  // Column first, then row: {3, 1} is column 3 of the second row.
  text::CursorPosition cursor;
};

class ControlBytes : public TextConsoleTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlBytes, MoveTheCursorAsATeletypeDoes) {
  const auto& c = GetParam();
  console.Write(c.bytes);
  EXPECT_EQ(Row(0), c.row0);
  EXPECT_EQ(Row(1), c.row1);
  EXPECT_EQ(Cursor(), c.cursor);
}

INSTANTIATE_TEST_SUITE_P(
    TextConsole, ControlBytes,
    ::testing::Values(ControlCase{"CrLf", "one\r\ntwo", "one", "two", {3, 1}},
                      ControlCase{"LfKeepsColumn", "ab\ncd", "ab", "  cd", {4, 1}},
                      ControlCase{"CrOverwrites", "abc\rX", "Xbc", "", {1, 0}},
                      ControlCase{"BackspaceMovesBackWithoutErasing", "abc\b", "abc", "", {2, 0}},
                      ControlCase{"BackspaceStopsAtColumn0", "\b\bx", "x", "", {1, 0}},
                      ControlCase{"TabToNextStop", "a\tb", "a       b", "", {9, 0}},
                      ControlCase{"TabFromAStop", "12345678\tb", "12345678        b", "", {17, 0}},
                      ControlCase{"BellIsSilent", "a\ab", "ab", "", {2, 0}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TextConsoleTest, WrapsAfterColumn79) {
  const std::string full(80, 'x');
  console.Write(full);
  EXPECT_EQ(Row(0), full);
  EXPECT_EQ(Cursor(), (text::CursorPosition{0, 1}));
  console.Write("y");
  EXPECT_EQ(Row(1), "y");
  // A tab reaching the right edge wraps too.
  console.Write(std::string(78, '.') + "\t");
  // The "y" and 78 dots leave the cursor at column 79, and the next stop would be 80, one past the
  // edge.
  EXPECT_EQ(Cursor(), (text::CursorPosition{0, 2}));
}

TEST_F(TextConsoleTest, ScrollsUpWhenALineFeedLeavesRow24) {
  for (int line = 0; line < 25; ++line) console.Write("line " + std::to_string(line) + "\r\n");
  // 25 line feeds from row 0: the first line has scrolled off.
  EXPECT_EQ(Row(0), "line 1");
  EXPECT_EQ(Row(23), "line 24");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Cursor(), (text::CursorPosition{0, 24}));
  EXPECT_EQ(text::CellAt(machine.memory(), 0, 24), (text::Cell{0x20, 0x07}));
  console.Write("last");
  EXPECT_EQ(Row(24), "last");
}

TEST_F(TextConsoleTest, WrappingOnTheBottomRowScrolls) {
  // 24 line feeds reach row 24 without scrolling; the wrap after the 80th z then scrolls, moving
  // the z's to row 23.
  for (int line = 0; line < 24; ++line) console.Write("\r\n");
  console.Write(std::string(80, 'z') + "!");
  EXPECT_EQ(Row(23), std::string(80, 'z'));
  EXPECT_EQ(Row(24), "!");
}

TEST(TextConsole, InstalledItTakesTheMachineConsoleAndEchoesEveryByteUnchanged) {
  Machine machine;
  machine.SetVideoMode(text::kVideoMode);
  std::string echoed;
  // Appending makes the check independent of how many pieces the echo arrives in.
  TextConsole console(machine, [&](std::string_view bytes) { echoed += bytes; });
  console.Install();
  const std::string message = "File not found.\r\n\x07tab\there\b";
  machine.ConsoleWrite(message);
  EXPECT_EQ(echoed, message);
  EXPECT_EQ(text::CellAt(machine.memory(), 0, 0).character, 'F');
  EXPECT_EQ(text::CellAt(machine.memory(), 0, 1).character, 't');
}

TEST(TextConsole, ACursorOutsideTheScreenIsClamped) {
  Machine machine;
  machine.SetVideoMode(text::kVideoMode);
  machine.memory().Write8(text::kCursorColumnAddress, 200);
  machine.memory().Write8(text::kCursorRowAddress, 99);
  EXPECT_EQ(text::Cursor(machine.memory()), (text::CursorPosition{79, 24}));
  TextConsole console(machine);
  console.Write("q");  // lands in the corner, wraps and scrolls the screen
  EXPECT_EQ(text::CellAt(machine.memory(), 79, 23).character, 'q');
  EXPECT_EQ(text::Cursor(machine.memory()), (text::CursorPosition{0, 24}));
}

}  // namespace
}  // namespace demopack

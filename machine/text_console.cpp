/*
 * Turns a stream of bytes into cells and cursor moves in guest memory. Write hands each byte to
 * Put, which loads the cursor from the BIOS data area, changes cells or position and stores the
 * cursor back. The console keeps no position of its own, so a guest program that moves the cursor
 * also moves the next output.
 */
#include "machine/text_console.h"

#include <algorithm>
#include <cstdio>

#include "machine/machine.h"
#include "machine/memory.h"

namespace demopack {

namespace text {

namespace {
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kBell = 0x07;
constexpr int kTabStop = 8;

void BlankRow(Memory& memory, int row) {
  for (int column = 0; column < kColumns; ++column) SetCell(memory, column, row, Cell{});
}
}  // namespace

void ClearScreen(Memory& memory) {
  for (int row = 0; row < kRows; ++row) BlankRow(memory, row);
  SetCursor(memory, {});
}

Cell CellAt(const Memory& memory, int column, int row) {
  const auto at = CellAddress(column, row);
  return Cell{memory.Read8(at), memory.Read8(at + 1)};
}

void SetCell(Memory& memory, int column, int row, Cell cell) {
  const auto at = CellAddress(column, row);
  memory.Write8(at, cell.character);
  memory.Write8(at + 1, cell.attribute);
}

// Guest code can store any value in these two bytes; a column of 200 reads as 79, so a cell
// address made from the result stays on the screen.
CursorPosition Cursor(const Memory& memory) {
  return CursorPosition{std::min<int>(memory.Read8(kCursorColumnAddress), kColumns - 1),
                        std::min<int>(memory.Read8(kCursorRowAddress), kRows - 1)};
}

void SetCursor(Memory& memory, CursorPosition position) {
  memory.Write8(kCursorColumnAddress, static_cast<std::uint8_t>(position.column));
  memory.Write8(kCursorRowAddress, static_cast<std::uint8_t>(position.row));
}

namespace {
void ScrollUp(Memory& memory) {
  constexpr auto kRowBytes = static_cast<std::uint32_t>(kColumns) * kBytesPerCell;
  // Rows 1-24 (3,840 bytes) are copied out before they are written one row higher, so the overlap
  // of source and target does no harm.
  const auto rest = memory.ReadVector(kBase + kRowBytes, kBytes - kRowBytes);
  memory.Write(kBase, rest);
  BlankRow(memory, kRows - 1);
}
}  // namespace

}  // namespace text

TextConsole::TextConsole(Machine& machine, Echo echo) : machine_(machine), echo_(std::move(echo)) {}

void TextConsole::Install() {
  // The callback captures this; keeping the handle as a member ends the registration when the
  // console is destroyed.
  installed_ = machine_.AddConsole([this](std::string_view bytes) { Write(bytes); });
}

TextConsole::Echo TextConsole::EchoToStandardOutput() {
  return [](std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  };
}

void TextConsole::Write(std::string_view bytes) {
  for (const char c : bytes) Put(c);
  if (echo_) echo_(bytes);
}

// Changes only the caller's copy of the position; on the bottom row the text moves and the row
// stays 24.
void TextConsole::LineFeed(text::CursorPosition& at) {
  if (at.row == text::kRows - 1) {
    text::ScrollUp(machine_.memory());
  } else {
    ++at.row;
  }
}

void TextConsole::Put(char byte) {
  auto& memory = machine_.memory();
  auto at = text::Cursor(memory);
  const auto code = static_cast<std::uint8_t>(byte);
  switch (code) {
    case text::kCarriageReturn:
      at.column = 0;
      break;
    case text::kLineFeed:
      LineFeed(at);
      break;
    case text::kBackspace:
      at.column = std::max(0, at.column - 1);
      break;
    case text::kBell:
      break;
    case text::kTab: {
      // From column 10 the stop is (10 / 8 + 1) * 8 = 16; from column 79 it is 80, which wraps
      // below.
      const int stop = std::min(text::kColumns, (at.column / text::kTabStop + 1) * text::kTabStop);
      for (; at.column < stop; ++at.column) text::SetCell(memory, at.column, at.row, text::Cell{});
      if (at.column == text::kColumns) {
        at.column = 0;
        LineFeed(at);
      }
      break;
    }
    default:
      text::SetCell(memory, at.column, at.row, text::Cell{code, text::kDefaultAttribute});
      // The wrap happens as soon as column 79 is filled, so a character in the bottom right corner
      // scrolls at once and column 80 is never stored.
      if (++at.column == text::kColumns) {
        at.column = 0;
        LineFeed(at);
      }
      break;
  }
  text::SetCursor(memory, at);
}

}  // namespace demopack

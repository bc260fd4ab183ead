#pragma once
// The colour text screen (video mode 03h) and the console that writes on it.
//
// Layout: 80 columns x 25 rows at B800:0000, two bytes a cell, row-major: the
// character code, then its attribute (low nibble foreground colour 0-15, high nibble
// background colour 0-15; the top bit is taken as a bright background, not blinking).
// The cursor of page 0 lives where the BIOS keeps it, in the BIOS data area:
// column at 0040:0050, row at 0040:0051.
//
// TextConsole is a teletype over that screen: printable bytes land at the cursor with
// the default attribute 07h (light grey on black) and move it on, wrapping after
// column 79; CR goes to column 0, LF to the next row, BS one column back (it does not
// erase), TAB to the next multiple of 8 (filling with blanks), BEL is ignored. Moving
// below row 24 scrolls the screen up one row and blanks the bottom one. Installed as
// the machine's console sink, it receives DOS 09h output and the shell's messages, and
// can forward every byte unchanged to a second sink (the host's standard output).

#include <cstdint>
#include <functional>
#include <string_view>

#include "machine/registration.h"

namespace demopack {

class Machine;
class Memory;

namespace text {
inline constexpr std::uint16_t kSegment = 0xB800;
inline constexpr std::uint32_t kBase = 0xB8000;
inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr std::uint32_t kBytesPerCell = 2;
inline constexpr std::uint32_t kBytes = kColumns * kRows * kBytesPerCell;  // 4,000
inline constexpr std::uint8_t kDefaultAttribute = 0x07;
inline constexpr std::uint8_t kBlank = 0x20;
inline constexpr std::uint8_t kVideoMode = 0x03;
// BIOS data area: cursor position of display page 0.
inline constexpr std::uint32_t kCursorColumnAddress = 0x450;
inline constexpr std::uint32_t kCursorRowAddress = 0x451;

struct Cell {
  std::uint8_t character = kBlank;
  std::uint8_t attribute = kDefaultAttribute;
  friend constexpr bool operator==(Cell, Cell) = default;
};

struct CursorPosition {
  int column = 0;
  int row = 0;
  friend constexpr bool operator==(CursorPosition, CursorPosition) = default;
};

constexpr std::uint32_t CellAddress(int column, int row) {
  return kBase + static_cast<std::uint32_t>(row * kColumns + column) * kBytesPerCell;
}

// Blanks every cell (space, attribute 07h) and homes the cursor: what a mode 03h set
// leaves behind.
void ClearScreen(Memory& memory);
Cell CellAt(const Memory& memory, int column, int row);
void SetCell(Memory& memory, int column, int row, Cell cell);
// The cursor as the BIOS data area holds it, clamped to the screen.
CursorPosition Cursor(const Memory& memory);
void SetCursor(Memory& memory, CursorPosition position);
}  // namespace text

class TextConsole {
 public:
  using Echo = std::function<void(std::string_view)>;

  // Writes on `machine`'s text screen; every byte written also goes to `echo` when it
  // is set (EchoToStandardOutput() keeps the host's terminal showing what DOS prints).
  explicit TextConsole(Machine& machine, Echo echo = {});
  TextConsole(const TextConsole&) = delete;
  TextConsole& operator=(const TextConsole&) = delete;

  // Makes this console the machine's console until the console goes.
  void Install();

  void Write(std::string_view bytes);
  void Put(char byte);

  static Echo EchoToStandardOutput();

 private:
  void LineFeed(text::CursorPosition& at);

  Machine& machine_;
  Echo echo_;
  Registration installed_;
};

}  // namespace demopack

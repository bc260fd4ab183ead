#pragma once
// The PC keyboard (US layout) as the BIOS keyboard services report it.
//
// One row per key the machine's keyboard has for the front ends: the key's USB HID
// usage (what SDL scancodes number), its KeyboardEvent.code name (what a browser
// reports), the name `--keys` knows it by, its scan code (set 1) and the characters it
// gives unshifted and with Shift. A key press becomes the word int 16h returns,
// (scan code << 8) | character. Every front end reads this one table: the window by
// SDL key, the page by the browser's key code, `--keys` by name or character.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace demopack::keyboard {

struct KeyRow {
  std::uint16_t usage;    // USB HID usage on the keyboard page (= SDL_Scancode)
  std::string_view code;  // KeyboardEvent.code
  std::string_view name;  // the --keys name; empty for keys given as their character
  std::uint8_t scan_code;
  std::uint8_t plain;    // character without Shift (0 for keys without one)
  std::uint8_t shifted;  // character with Shift
  bool letter = false;   // Caps Lock swaps plain and shifted
  bool keypad = false;   // the keypad's copy of a character (never found by character)
};

// Every row, the main block first, then the keypad.
std::span<const KeyRow> KeyRows();

const KeyRow* RowForUsage(std::uint16_t usage);
const KeyRow* RowForCode(std::string_view code);
// The --keys name, case-insensitively ("enter", "ESC", "f10").
const KeyRow* RowForName(std::string_view name);

// The key of the main block that types `character`, and whether it takes Shift.
struct CharacterKey {
  const KeyRow* row = nullptr;
  bool shifted = false;
};
CharacterKey KeyForCharacter(char character);

// The BIOS word for a press of `row` (Shift and Caps Lock as given).
std::uint16_t BiosKey(const KeyRow& row, bool shift, bool caps_lock = false);

// A list of keys: comma-separated key names and single printable characters, at most
// kMaxKeyList of them. Throws std::invalid_argument saying what is wrong ("at most 256
// keys", "single characters or ..., not \"F11\""); the option that gave the list is
// the caller's to name.
inline constexpr std::size_t kMaxKeyList = 256;
std::vector<std::uint16_t> ParseKeyList(const std::string& text);
// The names --keys takes, for messages and help ("Enter, Esc, Space, ...").
std::string KeyNamesText();

}  // namespace demopack::keyboard

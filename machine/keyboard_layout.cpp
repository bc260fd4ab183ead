/*
 * Holds one constant table of keys and answers every lookup from it: by usage, by code, by name or
 * by the character a key types. Lookups hand out pointers into the static table, or null when
 * nothing matches, so callers own nothing. BiosKey turns a row and the modifier state into the key
 * word, and ParseKeyList chains the pieces: split the text at commas, find a row for each item,
 * append its word. The order of the rows matters, because each search stops at its first match.
 */
#include "machine/keyboard_layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace demopack::keyboard {

namespace {

// The shifted character is the lower-case one moved by the distance between 'a' and 'A', so
// `lower` must be 'a' to 'z'. The letter flag set here is what makes BiosKey heed Caps Lock.
constexpr KeyRow Letter(std::uint16_t usage, std::string_view code, std::uint8_t scan, char lower) {
  return {usage, code, {}, scan, static_cast<std::uint8_t>(lower),
          static_cast<std::uint8_t>(lower - 'a' + 'A'), true, false};
}
constexpr KeyRow Printable(std::uint16_t usage, std::string_view code, std::uint8_t scan,
                           char plain, char shifted) {
  return {usage, code, {}, scan, static_cast<std::uint8_t>(plain),
          static_cast<std::uint8_t>(shifted), false, false};
}
// Plain and shifted are raw byte values here, since they can be control codes or 0 for a key that
// gives no character.
constexpr KeyRow Named(std::uint16_t usage, std::string_view code, std::string_view name,
                       std::uint8_t scan, std::uint8_t plain, std::uint8_t shifted) {
  return {usage, code, name, scan, plain, shifted, false, false};
}
// Shift changes nothing for these rows, and the keypad flag keeps KeyForCharacter from picking
// them: '1' resolves to Digit1 (scan code 02h), not Numpad1 (4Fh).
constexpr KeyRow Keypad(std::uint16_t usage, std::string_view code, std::uint8_t scan, char c) {
  return {usage, code, {}, scan, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c),
          false, true};
}

// HID usages: letters 04h-1Dh, digits 1Eh-27h, then Enter, Escape, Backspace, Tab,
// Space and the punctuation, F1 3Ah, the arrows 4Fh-52h, the keypad 54h-63h.
constexpr std::array kRows = {
    Letter(0x04, "KeyA", 0x1E, 'a'), Letter(0x05, "KeyB", 0x30, 'b'),
    Letter(0x06, "KeyC", 0x2E, 'c'), Letter(0x07, "KeyD", 0x20, 'd'),
    Letter(0x08, "KeyE", 0x12, 'e'), Letter(0x09, "KeyF", 0x21, 'f'),
    Letter(0x0A, "KeyG", 0x22, 'g'), Letter(0x0B, "KeyH", 0x23, 'h'),
    Letter(0x0C, "KeyI", 0x17, 'i'), Letter(0x0D, "KeyJ", 0x24, 'j'),
    Letter(0x0E, "KeyK", 0x25, 'k'), Letter(0x0F, "KeyL", 0x26, 'l'),
    Letter(0x10, "KeyM", 0x32, 'm'), Letter(0x11, "KeyN", 0x31, 'n'),
    Letter(0x12, "KeyO", 0x18, 'o'), Letter(0x13, "KeyP", 0x19, 'p'),
    Letter(0x14, "KeyQ", 0x10, 'q'), Letter(0x15, "KeyR", 0x13, 'r'),
    Letter(0x16, "KeyS", 0x1F, 's'), Letter(0x17, "KeyT", 0x14, 't'),
    Letter(0x18, "KeyU", 0x16, 'u'), Letter(0x19, "KeyV", 0x2F, 'v'),
    Letter(0x1A, "KeyW", 0x11, 'w'), Letter(0x1B, "KeyX", 0x2D, 'x'),
    Letter(0x1C, "KeyY", 0x15, 'y'), Letter(0x1D, "KeyZ", 0x2C, 'z'),
    Printable(0x1E, "Digit1", 0x02, '1', '!'), Printable(0x1F, "Digit2", 0x03, '2', '@'),
    Printable(0x20, "Digit3", 0x04, '3', '#'), Printable(0x21, "Digit4", 0x05, '4', '$'),
    Printable(0x22, "Digit5", 0x06, '5', '%'), Printable(0x23, "Digit6", 0x07, '6', '^'),
    Printable(0x24, "Digit7", 0x08, '7', '&'), Printable(0x25, "Digit8", 0x09, '8', '*'),
    Printable(0x26, "Digit9", 0x0A, '9', '('), Printable(0x27, "Digit0", 0x0B, '0', ')'),
    Named(0x28, "Enter", "Enter", 0x1C, 0x0D, 0x0D),
    Named(0x29, "Escape", "Esc", 0x01, 0x1B, 0x1B),
    Named(0x2A, "Backspace", "Backspace", 0x0E, 0x08, 0x08),
    Named(0x2B, "Tab", "Tab", 0x0F, 0x09, 0x00),  // Shift+Tab: 0F00h
    Named(0x2C, "Space", "Space", 0x39, ' ', ' '),
    Printable(0x2D, "Minus", 0x0C, '-', '_'), Printable(0x2E, "Equal", 0x0D, '=', '+'),
    Printable(0x2F, "BracketLeft", 0x1A, '[', '{'),
    Printable(0x30, "BracketRight", 0x1B, ']', '}'),
    Printable(0x31, "Backslash", 0x2B, '\\', '|'),
    Printable(0x33, "Semicolon", 0x27, ';', ':'), Printable(0x34, "Quote", 0x28, '\'', '"'),
    Printable(0x35, "Backquote", 0x29, '`', '~'), Printable(0x36, "Comma", 0x33, ',', '<'),
    Printable(0x37, "Period", 0x34, '.', '>'), Printable(0x38, "Slash", 0x35, '/', '?'),
    Named(0x3A, "F1", "F1", 0x3B, 0, 0), Named(0x3B, "F2", "F2", 0x3C, 0, 0),
    Named(0x3C, "F3", "F3", 0x3D, 0, 0), Named(0x3D, "F4", "F4", 0x3E, 0, 0),
    Named(0x3E, "F5", "F5", 0x3F, 0, 0), Named(0x3F, "F6", "F6", 0x40, 0, 0),
    Named(0x40, "F7", "F7", 0x41, 0, 0), Named(0x41, "F8", "F8", 0x42, 0, 0),
    Named(0x42, "F9", "F9", 0x43, 0, 0), Named(0x43, "F10", "F10", 0x44, 0, 0),
    Named(0x52, "ArrowUp", "Up", 0x48, 0, 0),
    Named(0x51, "ArrowDown", "Down", 0x50, 0, 0),
    Named(0x50, "ArrowLeft", "Left", 0x4B, 0, 0),
    Named(0x4F, "ArrowRight", "Right", 0x4D, 0, 0),
    // The keypad with Num Lock on; its Enter is the main Enter's word.
    Keypad(0x54, "NumpadDivide", 0x35, '/'), Keypad(0x55, "NumpadMultiply", 0x37, '*'),
    Keypad(0x58, "NumpadEnter", 0x1C, '\r'), Keypad(0x59, "Numpad1", 0x4F, '1'),
    Keypad(0x5A, "Numpad2", 0x50, '2'), Keypad(0x5B, "Numpad3", 0x51, '3'),
    Keypad(0x5C, "Numpad4", 0x4B, '4'), Keypad(0x5D, "Numpad5", 0x4C, '5'),
    Keypad(0x5E, "Numpad6", 0x4D, '6'), Keypad(0x5F, "Numpad7", 0x47, '7'),
    Keypad(0x60, "Numpad8", 0x48, '8'), Keypad(0x61, "Numpad9", 0x49, '9'),
    Keypad(0x62, "Numpad0", 0x52, '0'), Keypad(0x63, "NumpadDecimal", 0x53, '.'),
};

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes the length from `a` alone and would run
  // past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, hence the cast to
           // unsigned char.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::span<const KeyRow> KeyRows() { return kRows; }

const KeyRow* RowForUsage(std::uint16_t usage) {
  for (const auto& row : kRows) {
    if (row.usage == usage) return &row;
  }
  return nullptr;
}

const KeyRow* RowForCode(std::string_view code) {
  for (const auto& row : kRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

const KeyRow* RowForName(std::string_view name) {
  // Rows such as the letters have an empty name, so without this test an empty request would match
  // KeyA, the first row.
  if (name.empty()) return nullptr;
  for (const auto& row : kRows) {
    // The code is accepted beside the name, which gives keys without a name a spelling too:
    // "comma" finds the Comma row.
    if (SameName(row.name, name) || SameName(row.code, name)) return &row;
  }
  return nullptr;
}

CharacterKey KeyForCharacter(char character) {
  const auto c = static_cast<std::uint8_t>(character);
  // 0 marks a key without a character; searching for it would return F1.
  if (c == 0) return {};
  for (const auto& row : kRows) {
    // The whole table is tried unshifted before any shifted character, so a key that types the
    // same either way, such as Space, is reported without Shift.
    if (!row.keypad && row.plain == c) return {&row, false};
  }
  for (const auto& row : kRows) {
    if (!row.keypad && row.shifted == c) return {&row, true};
  }
  return {};
}

std::uint16_t BiosKey(const KeyRow& row, bool shift, bool caps_lock) {
  // For a letter Shift and Caps Lock cancel each other. KeyA gives 1E41h with either one, and
  // 1E61h with both or neither; Digit1 with Caps Lock alone stays '1'.
  const bool upper = row.letter ? shift != caps_lock : shift;
  return static_cast<std::uint16_t>(row.scan_code << 8 | (upper ? row.shifted : row.plain));
}

std::string KeyNamesText() {
  std::string text;
  for (const auto& row : kRows) {
    if (row.name.empty()) continue;
    // F1-F10 as one range.
    const bool function_key = row.name.size() >= 2 && row.name[0] == 'F' &&
                              std::isdigit(static_cast<unsigned char>(row.name[1])) != 0;
    // F2 to F9 are skipped, so F10 follows F1 directly in the text and the hyphen joins the two as
    // "F1-F10". This needs the function keys to stay together and in order in the table.
    if (function_key && row.name != "F1" && row.name != "F10") continue;
    if (!text.empty()) text += row.name == "F10" ? "-" : ", ";
    text += row.name;
  }
  return text;
}

std::vector<std::uint16_t> ParseKeyList(const std::string& text) {
  std::vector<std::uint16_t> keys;
  std::stringstream in(text);
  std::string item;
  // Items are not trimmed, so "a, b" fails on " b". An empty item between commas is refused as
  // well, while empty text gives an empty list and one comma after the last key adds nothing.
  while (std::getline(in, item, ',')) {
    // Tested before an item is added: 256 keys pass and a 257th item throws, whatever it is.
    if (keys.size() == kMaxKeyList) throw std::invalid_argument("at most 256 keys");
    if (item.size() == 1 && std::isprint(static_cast<unsigned char>(item[0]))) {
      const auto key = KeyForCharacter(item[0]);
      if (key.row != nullptr) {
        keys.push_back(BiosKey(*key.row, key.shifted));
        continue;
      }
    } else if (const KeyRow* row = RowForName(item)) {
      // A key given by name is pressed without Shift: "Tab" becomes 0F09h and "KeyA" a small 'a'.
      keys.push_back(BiosKey(*row, false));
      continue;
    }
    throw std::invalid_argument("single characters or " + KeyNamesText() + ", not \"" + item +
                                "\"");
  }
  return keys;
}

}  // namespace demopack::keyboard

// The one key table, read by the window (SDL keys), the page (KeyboardEvent.code) and
// --keys (names and characters): each way of naming a key gives the same BIOS word.

#include <SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/window.h"
#include "machine/keyboard_layout.h"
#include "package/front_end_commands.h"

namespace demopack {
namespace {

TEST(KeyTable, EveryNameOfAKeyGivesTheSameBiosWord) {
  struct Case {
    SDL_Scancode scancode;
    SDL_Keycode keycode;  // what the US layout reports for it
    const char* code;
    const char* keys_name;  // --keys
    bool shift;
    std::uint16_t bios;
  };
  const Case cases[] = {
      {SDL_SCANCODE_A, SDLK_a, "KeyA", "a", false, 0x1E61},
      {SDL_SCANCODE_A, SDLK_a, "KeyA", "A", true, 0x1E41},
      {SDL_SCANCODE_Z, SDLK_z, "KeyZ", "z", false, 0x2C7A},
      {SDL_SCANCODE_1, SDLK_1, "Digit1", "!", true, 0x0221},
      {SDL_SCANCODE_0, SDLK_0, "Digit0", "0", false, 0x0B30},
      {SDL_SCANCODE_EQUALS, SDLK_EQUALS, "Equal", "+", true, 0x0D2B},
      {SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, "Quote", "\"", true, 0x2822},
      {SDL_SCANCODE_SLASH, SDLK_SLASH, "Slash", "/", false, 0x352F},
      {SDL_SCANCODE_SPACE, SDLK_SPACE, "Space", "Space", false, 0x3920},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, "Enter", "Enter", false, 0x1C0D},
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, "Backspace", "Backspace", false, 0x0E08},
      {SDL_SCANCODE_TAB, SDLK_TAB, "Tab", "Tab", false, 0x0F09},
      {SDL_SCANCODE_TAB, SDLK_TAB, "Tab", nullptr, true, 0x0F00},
      {SDL_SCANCODE_UP, SDLK_UP, "ArrowUp", "Up", false, 0x4800},
      {SDL_SCANCODE_RIGHT, SDLK_RIGHT, "ArrowRight", "Right", false, 0x4D00},
      {SDL_SCANCODE_F1, SDLK_F1, "F1", "F1", false, 0x3B00},
      {SDL_SCANCODE_F10, SDLK_F10, "F10", "F10", false, 0x4400},
      {SDL_SCANCODE_KP_7, SDLK_KP_7, "Numpad7", "Numpad7", false, 0x4737},
      {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, "NumpadDecimal", nullptr, false, 0x532E},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, "NumpadEnter", nullptr, false, 0x1C0D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto* by_usage = keyboard::RowForUsage(static_cast<std::uint16_t>(c.scancode));
    const auto* by_code = keyboard::RowForCode(c.code);
    ASSERT_NE(by_usage, nullptr);
    EXPECT_EQ(by_usage, by_code);
    EXPECT_EQ(keyboard::BiosKey(*by_usage, c.shift), c.bios);
    EXPECT_EQ(host::MachineKeyFor(c.keycode, c.shift ? KMOD_LSHIFT : KMOD_NONE), c.bios);
    if (c.keys_name != nullptr) {  // a shifted key by the character Shift gives
      EXPECT_EQ(keyboard::ParseKeyList(c.keys_name), std::vector<std::uint16_t>{c.bios});
    }
  }
}

// Each row names one key once: no usage, code name or --keys name twice, and every
// printable ASCII character is typed by exactly one key of the main block.
TEST(KeyTable, NamesAreUniqueAndCoverPrintableAscii) {
  std::set<std::uint16_t> usages;
  std::set<std::string_view> codes;
  std::set<std::string_view> names;
  for (const auto& row : keyboard::KeyRows()) {
    EXPECT_TRUE(usages.insert(row.usage).second) << row.code;
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    if (!row.name.empty()) {
      EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    // SDL names the key by the same HID usage.
    EXPECT_NE(SDL_GetScancodeName(static_cast<SDL_Scancode>(row.usage))[0], '\0') << row.code;
  }
  for (int c = 0x20; c < 0x7F; ++c) {
    const auto key = keyboard::KeyForCharacter(static_cast<char>(c));
    ASSERT_NE(key.row, nullptr) << c;
    EXPECT_EQ(keyboard::BiosKey(*key.row, key.shifted) & 0xFF, c);
  }
}

// A PC keyboard's US layout, written down apart from the table: the typing rows left
// to right, whose set-1 scan codes run on along each row, the named keys, and the
// keypad's grid with Num Lock on (7 8 9 from 47h, 4 5 6 from 4Bh, 1 2 3 from 4Fh, then
// 0 and the point). Each key by SDL's name for it (which gives its HID usage and the
// key code SDL reports for it) and by a browser's KeyboardEvent.code.
struct ReferenceKey {
  std::string sdl_name;
  std::string code;
  std::string keys_name;  // --keys; empty for a key given by its character or code name
  std::uint8_t scan, plain, shifted;
  bool letter, keypad;
};

std::vector<ReferenceKey> UsKeyboard() {
  std::vector<ReferenceKey> keys;
  struct TypingRow {
    std::uint8_t first_scan;
    std::string_view plain, shifted;
  };
  const TypingRow rows[] = {{0x02, "1234567890-=", "!@#$%^&*()_+"},
                            {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
                            {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
                            {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"}};
  const std::map<char, std::string> punctuation = {
      {'-', "Minus"},      {'=', "Equal"},     {'[', "BracketLeft"}, {']', "BracketRight"},
      {'\\', "Backslash"}, {';', "Semicolon"}, {'\'', "Quote"},      {'`', "Backquote"},
      {',', "Comma"},      {'.', "Period"},    {'/', "Slash"}};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.plain.size(); ++i) {
      const char c = row.plain[i];
      const bool letter = c >= 'a' && c <= 'z';
      const bool digit = c >= '0' && c <= '9';
      const std::string code = letter  ? std::string("Key") + static_cast<char>(c - 'a' + 'A')
                               : digit ? std::string("Digit") + c
                                       : punctuation.at(c);
      keys.push_back({std::string(1, letter ? static_cast<char>(c - 'a' + 'A') : c), code, "",
                      static_cast<std::uint8_t>(row.first_scan + i), static_cast<std::uint8_t>(c),
                      static_cast<std::uint8_t>(row.shifted[i]), letter, false});
    }
  }
  keys.push_back({"Return", "Enter", "Enter", 0x1C, '\r', '\r', false, false});
  keys.push_back({"Escape", "Escape", "Esc", 0x01, 0x1B, 0x1B, false, false});
  keys.push_back({"Backspace", "Backspace", "Backspace", 0x0E, '\b', '\b', false, false});
  keys.push_back({"Tab", "Tab", "Tab", 0x0F, '\t', 0, false, false});  // Shift+Tab: no character
  keys.push_back({"Space", "Space", "Space", 0x39, ' ', ' ', false, false});
  for (int n = 1; n <= 10; ++n) {
    const std::string f = "F" + std::to_string(n);
    keys.push_back({f, f, f, static_cast<std::uint8_t>(0x3A + n), 0, 0, false, false});
  }
  // The arrows give the scan codes of the keypad keys they share (8, 2, 4, 6).
  keys.push_back({"Up", "ArrowUp", "Up", 0x48, 0, 0, false, false});
  keys.push_back({"Down", "ArrowDown", "Down", 0x50, 0, 0, false, false});
  keys.push_back({"Left", "ArrowLeft", "Left", 0x4B, 0, 0, false, false});
  keys.push_back({"Right", "ArrowRight", "Right", 0x4D, 0, 0, false, false});
  const std::pair<std::uint8_t, std::string_view> grid[] = {
      {0x47, "789"}, {0x4B, "456"}, {0x4F, "123"}, {0x52, "0."}};
  for (const auto& [first_scan, characters] : grid) {
    for (std::size_t i = 0; i < characters.size(); ++i) {
      const char c = characters[i];
      keys.push_back({std::string("Keypad ") + c,
                      c == '.' ? "NumpadDecimal" : std::string("Numpad") + c, "",
                      static_cast<std::uint8_t>(first_scan + i), static_cast<std::uint8_t>(c),
                      static_cast<std::uint8_t>(c), false, true});
    }
  }
  // The keypad's keys that copy a key of the main block give that key's scan code.
  keys.push_back({"Keypad /", "NumpadDivide", "", 0x35, '/', '/', false, true});
  keys.push_back({"Keypad *", "NumpadMultiply", "", 0x37, '*', '*', false, true});
  keys.push_back({"Keypad Enter", "NumpadEnter", "", 0x1C, '\r', '\r', false, true});
  return keys;
}

// Every key of the table against the reference, and every key of the reference in the
// table: each field, and the BIOS word each front end gets for it, plain, shifted and
// with Caps Lock.
TEST(KeyTable, TheWholeTableIsThePcKeyboardsUsLayout) {
  const auto reference = UsKeyboard();
  EXPECT_EQ(keyboard::KeyRows().size(), reference.size());
  for (const auto& key : reference) {
    SCOPED_TRACE(key.code);
    const auto usage = static_cast<std::uint16_t>(SDL_GetScancodeFromName(key.sdl_name.c_str()));
    ASSERT_NE(usage, SDL_SCANCODE_UNKNOWN) << key.sdl_name;
    const auto* row = keyboard::RowForUsage(usage);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(keyboard::RowForCode(key.code), row);
    EXPECT_EQ(row->code, key.code);
    EXPECT_EQ(row->name, key.keys_name);
    EXPECT_EQ(row->scan_code, key.scan);
    EXPECT_EQ(row->plain, key.plain);
    EXPECT_EQ(row->shifted, key.shifted);
    EXPECT_EQ(row->letter, key.letter);
    EXPECT_EQ(row->keypad, key.keypad);

    const auto word = [&](std::uint8_t c) { return static_cast<std::uint16_t>(key.scan << 8 | c); };
    EXPECT_EQ(keyboard::BiosKey(*row, false), word(key.plain));
    EXPECT_EQ(keyboard::BiosKey(*row, true), word(key.shifted));
    EXPECT_EQ(keyboard::BiosKey(*row, false, true), word(key.letter ? key.shifted : key.plain));
    EXPECT_EQ(keyboard::BiosKey(*row, true, true), word(key.letter ? key.plain : key.shifted));

    // The window: the key code SDL gives the key, with and without Shift. Escape is the
    // window's own.
    const SDL_Keycode keycode = SDL_GetKeyFromName(key.sdl_name.c_str());
    const bool window_keeps = key.code == "Escape";
    EXPECT_EQ(host::MachineKeyFor(keycode, KMOD_NONE),
              window_keeps ? std::nullopt : std::optional<std::uint16_t>(word(key.plain)));
    EXPECT_EQ(host::MachineKeyFor(keycode, KMOD_LSHIFT),
              window_keeps ? std::nullopt : std::optional<std::uint16_t>(word(key.shifted)));
    EXPECT_EQ(host::MachineKeyFor(keycode, KMOD_CAPS),
              window_keeps
                  ? std::nullopt
                  : std::optional<std::uint16_t>(word(key.letter ? key.shifted : key.plain)));

    // --keys: by its name, by its code name, and a typing key by its characters (the
    // comma separates the list, so it goes by its name only).
    const std::vector<std::uint16_t> plain = {word(key.plain)};
    if (!key.keys_name.empty()) {
      EXPECT_EQ(keyboard::ParseKeyList(key.keys_name), plain);
    }
    EXPECT_EQ(keyboard::ParseKeyList(key.code), plain);
    if (key.keys_name.empty() && !key.keypad && key.plain != ',') {
      EXPECT_EQ(keyboard::ParseKeyList(std::string(1, static_cast<char>(key.plain))), plain);
      EXPECT_EQ(keyboard::ParseKeyList(std::string(1, static_cast<char>(key.shifted))),
                std::vector<std::uint16_t>{word(key.shifted)});
    }
  }
}

// The keys the front ends keep: which command each gives, in the window and the page.
TEST(FrontEndCommands, KeysGiveTheirCommandInEachFrontEnd) {
  using package::FrontEnd;
  using package::FrontEndCommand;
  struct Case {
    const char* code;
    unsigned modifiers;
    std::optional<FrontEndCommand> window, page;
  };
  const Case cases[] = {
      {"Escape", 0, FrontEndCommand::kQuit, std::nullopt},  // the page's Escape: the machine's
      {"KeyP", 0, FrontEndCommand::kPause, FrontEndCommand::kPause},
      {"KeyP", package::kShift, FrontEndCommand::kPause, FrontEndCommand::kPause},
      {"KeyP", package::kCtrl, std::nullopt, std::nullopt},
      {"Pause", 0, FrontEndCommand::kPause, FrontEndCommand::kPause},
      {"Pause", package::kCtrl, FrontEndCommand::kSkip, std::nullopt},  // Ctrl+Break
      {"PageDown", 0, FrontEndCommand::kSkip, FrontEndCommand::kSkip},
      {"KeyC", package::kCtrl, FrontEndCommand::kSkip, std::nullopt},  // the browser copies
      {"KeyC", 0, std::nullopt, std::nullopt},
      {"Equal", package::kShift, FrontEndCommand::kVolumeUp, FrontEndCommand::kVolumeUp},
      {"NumpadAdd", 0, FrontEndCommand::kVolumeUp, FrontEndCommand::kVolumeUp},
      {"Minus", 0, FrontEndCommand::kVolumeDown, FrontEndCommand::kVolumeDown},
      {"NumpadSubtract", 0, FrontEndCommand::kVolumeDown, FrontEndCommand::kVolumeDown},
      {"KeyM", 0, FrontEndCommand::kMute, FrontEndCommand::kMute},
      {"KeyM", package::kAlt, std::nullopt, std::nullopt},
      {"F12", 0, FrontEndCommand::kScreenshot, FrontEndCommand::kScreenshot},
      {"F11", 0, FrontEndCommand::kFullScreen, FrontEndCommand::kFullScreen},
      {"Enter", package::kAlt, FrontEndCommand::kFullScreen, FrontEndCommand::kFullScreen},
      {"NumpadEnter", package::kAlt, FrontEndCommand::kFullScreen, FrontEndCommand::kFullScreen},
      {"Enter", 0, std::nullopt, std::nullopt},
      {"KeyA", 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " with " + std::to_string(c.modifiers));
    const auto usage = package::UsageForCode(c.code);
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(package::CommandForKey(*usage, c.modifiers, FrontEnd::kWindow), c.window);
    EXPECT_EQ(package::CommandForKey(*usage, c.modifiers, FrontEnd::kPage), c.page);
  }
  // Each command's keys carry the usage SDL gives their code name's key.
  for (const auto& entry : package::FrontEndCommands()) {
    for (const auto& key : entry.keys) {
      EXPECT_EQ(package::UsageForCode(key.code), key.usage) << key.code;
    }
  }
  EXPECT_EQ(package::UsageForCode("F12"), SDL_SCANCODE_F12);
  EXPECT_EQ(package::UsageForCode("PageDown"), SDL_SCANCODE_PAGEDOWN);
  EXPECT_EQ(package::UsageForCode("Pause"), SDL_SCANCODE_PAUSE);
  EXPECT_EQ(package::UsageForCode("NumpadAdd"), SDL_SCANCODE_KP_PLUS);
}

}  // namespace
}  // namespace demopack

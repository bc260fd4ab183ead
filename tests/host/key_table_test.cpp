// The one key table, read by the window (SDL keys), the page (KeyboardEvent.code) and
// --keys (names and characters): each way of naming a key gives the same BIOS word.

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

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

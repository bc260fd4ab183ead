#pragma once
// The keys the front ends keep for themselves: pause, skip, volume, mute, screenshot,
// full screen, quit, (the window's, while paused) one frame on and the window's seeks, with the keys that give each one in the window and in the
// page. Keys are named the way machine/keyboard_layout.h names them (USB HID usage and
// KeyboardEvent.code), so both front ends and the help text read the same table; a
// key no command takes goes to the machine (keyboard::KeyRows).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace demopack::package {

enum class FrontEnd { kWindow, kPage };

enum class FrontEndCommand {
  kQuit,
  kPause,
  kSkip,
  kVolumeUp,
  kVolumeDown,
  kMute,
  kScreenshot,
  kFullScreen,
  kStep,
  // The window's seeks (the page's timeline has the same keys on its track).
  kSeekBack,
  kSeekOn,
  kSeekStart,
  kSeekEnd,
  kProgramBack,
  kProgramOn
};

// Modifier keys held with a key, as bits.
inline constexpr unsigned kShift = 1, kCtrl = 2, kAlt = 4, kMeta = 8;

struct CommandKey {
  std::uint16_t usage;     // USB HID usage (= SDL_Scancode)
  std::string_view code;   // KeyboardEvent.code
  std::string_view label;  // as the help text and the documents write it
  unsigned needs = 0;      // modifiers that must be held
  unsigned refuses = 0;    // modifiers that must not be held
  bool page = true;        // the page has this key too
};

struct CommandEntry {
  FrontEndCommand command;
  std::string_view id;      // the page's name for it ("pause")
  std::string_view action;  // what it does, for the help text
  std::span<const CommandKey> keys;
  std::string_view window_also;  // another way the window gives it ("closing the window")
};

// Every command, in the order the help text lists them.
std::span<const CommandEntry> FrontEndCommands();
const CommandEntry& EntryFor(FrontEndCommand command);

// The command a key press gives in `front_end`, if any (`modifiers`: Modifier bits).
std::optional<FrontEndCommand> CommandForKey(std::uint16_t usage, unsigned modifiers,
                                             FrontEnd front_end);
// The HID usage of a KeyboardEvent.code name, from the commands' keys and the machine's.
std::optional<std::uint16_t> UsageForCode(std::string_view code);

// A command's keys in `front_end`, as the help writes them: "Page Down, Ctrl+C, Ctrl+Break".
std::string KeyList(const CommandEntry& entry, FrontEnd front_end);
// The help text's lines of window keys: "  <keys>  <action>\n" for every command.
std::string WindowKeysHelp();

}  // namespace demopack::package

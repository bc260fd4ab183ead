/*
 * Turns a key press, given as a HID usage and modifier bits, into a front end's own command, and
 * prints the same keys as help. Constant tables hold everything: each command's entry points at
 * its array of keys, and lookups and help text walk those entries in order. A press that no entry
 * takes yields nothing, which leaves it for the machine. No state changes here, so calls may come
 * in any order.
 */
#include "package/front_end_commands.h"

#include <algorithm>
#include <array>

#include "machine/keyboard_layout.h"

namespace demopack::package {

namespace {

// HID usages of the keys below (the keyboard page).
constexpr std::uint16_t kKeyC = 0x06, kKeyM = 0x10, kKeyP = 0x13, kEnter = 0x28,
                        kEscape = 0x29, kMinus = 0x2D, kEqual = 0x2E, kPeriod = 0x37, kF11 = 0x44, kF12 = 0x45,
                        kPause = 0x48, kHome = 0x4A, kEnd = 0x4D, kPageDown = 0x4E,
                        kRight = 0x4F, kLeft = 0x50, kNumpadSubtract = 0x56,
                        kNumpadAdd = 0x57, kNumpadEnter = 0x58;

// In a page, Escape leaves the browser's full screen and closing the tab ends the run:
// the page has no quit key and gives Escape to the machine. Ctrl+C copies text.
constexpr std::array kQuitKeys = {CommandKey{kEscape, "Escape", "Escape", 0, 0, false}};
// Pause with Ctrl is refused because that chord is Ctrl+Break, which belongs to skip; the two
// tables must stay disjoint.
constexpr std::array kPauseKeys = {CommandKey{kKeyP, "KeyP", "P", 0, kCtrl | kAlt},
                                   CommandKey{kPause, "Pause", "Pause", 0, kCtrl}};
constexpr std::array kSkipKeys = {CommandKey{kPageDown, "PageDown", "Page Down"},
                                  CommandKey{kKeyC, "KeyC", "Ctrl+C", kCtrl, 0, false},
                                  CommandKey{kPause, "Pause", "Ctrl+Break", kCtrl, 0, false}};
// No modifier is refused here, so Shift with the = key, which types a plus on a US layout, turns
// the volume up as well.
constexpr std::array kVolumeUpKeys = {CommandKey{kEqual, "Equal", "+ (=)"},
                                      CommandKey{kNumpadAdd, "NumpadAdd", "keypad +"}};
constexpr std::array kVolumeDownKeys = {CommandKey{kMinus, "Minus", "-"},
                                        CommandKey{kNumpadSubtract, "NumpadSubtract", "keypad -"}};
constexpr std::array kMuteKeys = {CommandKey{kKeyM, "KeyM", "M", 0, kCtrl | kAlt}};
constexpr std::array kScreenshotKeys = {CommandKey{kF12, "F12", "F12"}};
// Enter needs Alt: without it the press matches nothing here and stays the machine's.
constexpr std::array kFullScreenKeys = {
    CommandKey{kF11, "F11", "F11"}, CommandKey{kEnter, "Enter", "Alt+Enter", kAlt},
    CommandKey{kNumpadEnter, "NumpadEnter", "Alt+keypad Enter", kAlt}};

// The window's, and only while paused: running, the key is the machine's (342Eh).
constexpr std::array kStepKeys = {CommandKey{kPeriod, "Period", ".", 0, kCtrl | kAlt | kShift, false}};

// The window's seeks, exact and served by kept checkpoints (package/seek.h): the arrows
// are then the window's, not the machine's (which has them from --keys and the page).
// The page gives the same keys to its timeline's track (web/page/timeline.js), not here.
constexpr std::array kSeekBackKeys = {CommandKey{kLeft, "ArrowLeft", "Left", 0, kCtrl | kAlt, false}};
constexpr std::array kSeekOnKeys = {CommandKey{kRight, "ArrowRight", "Right", 0, kCtrl | kAlt, false}};
constexpr std::array kSeekStartKeys = {CommandKey{kHome, "Home", "Home", 0, kCtrl | kAlt, false}};
constexpr std::array kSeekEndKeys = {CommandKey{kEnd, "End", "End", 0, kCtrl | kAlt, false}};
// Plain Left refuses Ctrl and this one needs it, so one press never fits both. Ctrl+Alt+Left fits
// neither, as Alt is refused by both.
constexpr std::array kProgramBackKeys = {CommandKey{kLeft, "ArrowLeft", "Ctrl+Left", kCtrl, kAlt, false}};
constexpr std::array kProgramOnKeys = {CommandKey{kRight, "ArrowRight", "Ctrl+Right", kCtrl, kAlt, false}};

// The order is that of the help text. No two keys in the table can match the same press in one
// front end, so the order does not decide which command wins; keep it so when adding keys. The
// entries hold spans into the arrays above, which therefore need static storage.
constexpr std::array kCommands = {
    CommandEntry{FrontEndCommand::kQuit, "quit", "end the run", kQuitKeys, "closing the window"},
    CommandEntry{FrontEndCommand::kPause, "pause", "pause and go on", kPauseKeys, {}},
    CommandEntry{FrontEndCommand::kSkip, "skip", "end the running program, go on with the next",
                 kSkipKeys, {}},
    CommandEntry{FrontEndCommand::kVolumeUp, "volume-up", "volume up by 10 %", kVolumeUpKeys, {}},
    CommandEntry{FrontEndCommand::kVolumeDown, "volume-down", "volume down by 10 %",
                 kVolumeDownKeys, {}},
    CommandEntry{FrontEndCommand::kMute, "mute", "mute and unmute", kMuteKeys, {}},
    CommandEntry{FrontEndCommand::kScreenshot, "screenshot",
                 "screenshot (demopack-0001.png, ... here)", kScreenshotKeys, {}},
    CommandEntry{FrontEndCommand::kFullScreen, "full-screen", "full screen", kFullScreenKeys, {}},
    CommandEntry{FrontEndCommand::kStep, "step", "while paused: on by one frame", kStepKeys, {}},
    CommandEntry{FrontEndCommand::kSeekBack, "seek-back", "5 s back", kSeekBackKeys, {}},
    CommandEntry{FrontEndCommand::kSeekOn, "seek-on", "5 s on", kSeekOnKeys, {}},
    CommandEntry{FrontEndCommand::kSeekStart, "seek-start", "to the first frame", kSeekStartKeys, {}},
    CommandEntry{FrontEndCommand::kSeekEnd, "seek-end", "to the last frame", kSeekEndKeys, {}},
    CommandEntry{FrontEndCommand::kProgramBack, "program-back",
                 "to the program's first frame, or the program before", kProgramBackKeys, {}},
    CommandEntry{FrontEndCommand::kProgramOn, "program-on", "to the next program", kProgramOnKeys, {}},
};

// Counts the two leading spaces. The longest line now, full screen, takes 34 characters, so at
// least two spaces stay before its action.
constexpr std::size_t kHelpKeyColumn = 36;  // where the action starts

// All bits in needs must be held and no bit in refuses; other modifiers are ignored. Ctrl+Shift+C
// has modifiers 3 and needs 2: 3 & 2 is 2, so it matches. Ctrl+P has modifiers 2 and refuses 6: 2
// & 6 is not 0, so it does not.
bool Matches(const CommandKey& key, std::uint16_t usage, unsigned modifiers, FrontEnd front_end) {
  if (front_end == FrontEnd::kPage && !key.page) return false;
  return key.usage == usage && (modifiers & key.needs) == key.needs &&
         (modifiers & key.refuses) == 0;
}

}  // namespace

std::span<const CommandEntry> FrontEndCommands() { return kCommands; }

// Dereferences the search result without testing for the end, which holds because each enumerator
// has an entry in kCommands. A new enumerator needs its entry before anyone asks for it.
const CommandEntry& EntryFor(FrontEndCommand command) {
  return *std::find_if(kCommands.begin(), kCommands.end(),
                       [command](const CommandEntry& entry) { return entry.command == command; });
}

// Knows nothing of the run's state: a plain period in the window gives kStep whether or not the
// run is paused, so the caller has to check that.
std::optional<FrontEndCommand> CommandForKey(std::uint16_t usage, unsigned modifiers,
                                             FrontEnd front_end) {
  for (const auto& entry : kCommands) {
    for (const auto& key : entry.keys) {
      if (Matches(key, usage, modifiers, front_end)) return entry.command;
    }
  }
  return std::nullopt;
}

// Ignores modifiers and the page flag, as only the key's identity is asked for. A code listed
// under several commands, such as ArrowLeft, has the same usage in each, so the first hit is
// enough. The comparison is exact, including case.
std::optional<std::uint16_t> UsageForCode(std::string_view code) {
  for (const auto& entry : kCommands) {
    for (const auto& key : entry.keys) {
      if (key.code == code) return key.usage;
    }
  }
  if (const auto* row = keyboard::RowForCode(code)) return row->usage;
  return std::nullopt;
}

// Can return an empty text: quit, step and the seeks have no page keys, so for the page nothing is
// left of them.
std::string KeyList(const CommandEntry& entry, FrontEnd front_end) {
  std::string text;
  for (const auto& key : entry.keys) {
    if (key.label.empty() || (front_end == FrontEnd::kPage && !key.page)) continue;
    if (!text.empty()) text += ", ";
    text += key.label;
  }
  // The comma is added without looking at the text so far, so an entry with window_also needs at
  // least one labelled window key. Quit has Escape.
  if (front_end == FrontEnd::kWindow && !entry.window_also.empty()) {
    text += ", ";
    text += entry.window_also;
  }
  return text;
}

std::string WindowKeysHelp() {
  std::string text;
  for (const auto& entry : kCommands) {
    std::string line = "  " + KeyList(entry, FrontEnd::kWindow);
    // Pads to the column, or by one space when the keys already reach it, so keys and action never
    // run together. Quit's 28 characters grow to 36; a line of 40 would grow to 41.
    line.resize(std::max(kHelpKeyColumn, line.size() + 1), ' ');
    text += line;
    text += entry.action;
    text += '\n';
  }
  return text;
}

}  // namespace demopack::package

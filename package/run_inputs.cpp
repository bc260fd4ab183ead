/*
 * Converts run inputs to and from their log text and hands them to a machine at frame boundaries.
 * Reading goes line by line, with each line's frame checked against the one before. Delivery has
 * two paths: PostedInputs filters what a front end posted while the machine runs, and InputReplay
 * gives logged inputs at their recorded frames. Both end in ApplyInput and report each given input
 * to a callback, so a log can be collected from either.
 */
#include "package/run_inputs.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "machine/keyboard_layout.h"

namespace demopack::package {

namespace {

// Used for both writing and reading, so a kind's written name is the one the parser accepts.
constexpr std::array<std::pair<InputKind, std::string_view>, 6> kNames{{
    {InputKind::kKey, "key"},
    {InputKind::kSkip, "skip"},
    {InputKind::kPause, "pause"},
    {InputKind::kResume, "resume"},
    {InputKind::kStep, "step"},
    {InputKind::kQuit, "quit"},
}};
// Twelve digits stay far below the 64-bit limit, so ParseLine can add up the frame without an
// overflow check.
constexpr std::size_t kMaxFrameDigits = 12;

std::string_view NameOf(InputKind kind) {
  for (const auto& [k, name] : kNames) {
    if (k == kind) return name;
  }
  return "?";
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The next blank-separated word of `text`, taken off it.
std::string_view NextWord(std::string_view& text) {
  // Text with nothing but blanks gives an empty word, which ParseLine takes as a missing part.
  text = Trimmed(text);
  std::size_t end = 0;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  const auto word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool IsHexWord(std::string_view word) {
  if (word.size() != 4) return false;
  for (const char c : word) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The order of the tests decides: a word of exactly four hexadecimal digits is read as a BIOS word
// before it is tried as a name. "1C0D" gives 0x1C0D, while "y" goes through the character lookup,
// which also says whether shift is needed.
std::optional<std::uint16_t> KeyOfWord(std::string_view word) {
  if (IsHexWord(word)) return static_cast<std::uint16_t>(std::stoul(std::string(word), nullptr, 16));
  if (word.size() == 1 && std::isprint(static_cast<unsigned char>(word[0]))) {
    const auto found = keyboard::KeyForCharacter(word[0]);
    if (found.row != nullptr) return keyboard::BiosKey(*found.row, found.shifted);
    return std::nullopt;
  }
  if (const auto* row = keyboard::RowForName(word)) return keyboard::BiosKey(*row, false);
  return std::nullopt;
}

// What the user sees of a word in a message: printable ASCII, at most 40 characters.
std::string Shown(std::string_view word) {
  std::string shown;
  for (const char c : word.substr(0, 40)) {
    shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  if (word.size() > 40) shown += "...";
  return shown;
}

// Takes words off the front of the line one by one, so whatever is left at the end is surplus. Its
// errors carry no line number; ParseInputLog adds that.
RunInput ParseLine(std::string_view line, std::uint64_t previous_frame) {
  const auto frame_word = NextWord(line);
  if (frame_word.size() > kMaxFrameDigits) {
    throw InputLogError("frame \"" + Shown(frame_word) + "\" is too large");
  }
  std::uint64_t frame = 0;
  for (const char c : frame_word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      throw InputLogError("\"" + Shown(frame_word) + "\" is no frame number (a line is FRAME INPUT)");
    }
    frame = frame * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Equal frames are accepted, so several inputs can share one frame and keep their order in the
  // log.
  if (frame < previous_frame) {
    throw InputLogError("frame " + std::to_string(frame) + " comes after frame " +
                        std::to_string(previous_frame) + " (frames never go back)");
  }
  const auto kind_word = NextWord(line);
  if (kind_word.empty()) throw InputLogError("frame " + std::to_string(frame) + " has no input");
  RunInput input{frame, InputKind::kKey, 0};
  bool known = false;
  for (const auto& [kind, name] : kNames) {
    if (kind_word == name) {
      input.kind = kind;
      known = true;
    }
  }
  if (!known) {
    throw InputLogError("\"" + Shown(kind_word) +
                        "\" is no input (key, skip, pause, resume, step or quit)");
  }
  // Only a key has a third word. For the other kinds it falls through to the check for surplus
  // text, so "1400 skip now" is refused.
  if (input.kind == InputKind::kKey) {
    const auto key_word = NextWord(line);
    if (key_word.empty()) throw InputLogError("a key needs its BIOS word, a key name or a character");
    const auto key = KeyOfWord(key_word);
    if (!key) {
      throw InputLogError("\"" + Shown(key_word) + "\" is no key (4 hexadecimal digits, a character or " +
                          keyboard::KeyNamesText() + ")");
    }
    input.key = *key;
  }
  if (const auto rest = Trimmed(line); !rest.empty()) {
    throw InputLogError("\"" + Shown(rest) + "\" after the input is too much");
  }
  return input;
}

}  // namespace

std::string InputLogText(std::span<const RunInput> inputs) {
  // The leading '#' makes the parser skip this heading when the log is read back.
  std::string text = "# demopack input log: FRAME INPUT, one a line (docs/frontend.md)\n";
  for (const auto& input : inputs) {
    text += std::to_string(input.frame);
    text += ' ';
    text += NameOf(input.kind);
    if (input.kind == InputKind::kKey) {
      char word[8];
      // Padding to four digits matters, because the parser takes only four-digit words as BIOS
      // words: key 0x000D must be written "000D". A blank, four digits and the closing null fit in
      // the eight bytes.
      std::snprintf(word, sizeof word, " %04X", static_cast<unsigned>(input.key));
      text += word;
    }
    text += '\n';
  }
  return text;
}

std::vector<RunInput> ParseInputLog(std::string_view text) {
  std::vector<RunInput> inputs;
  std::uint64_t line_number = 0;
  std::uint64_t previous_frame = 0;
  while (!text.empty()) {
    ++line_number;
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A last line without a newline uses up the rest of the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto prefix = "line " + std::to_string(line_number) + ": ";
    // Measured before the comment is cut off, so a long comment counts towards the limit too.
    if (line.size() > kMaxInputLogLine) {
      throw InputLogError(prefix + "longer than " + std::to_string(kMaxInputLogLine) + " characters");
    }
    // Because the cut comes before the words are read, '#' cannot be written as a key character;
    // its BIOS word can.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    if (Trimmed(line).empty()) continue;
    // Checked once the line is known to hold an input, so blank and comment lines do not count
    // towards the limit.
    if (inputs.size() == kMaxLoggedInputs) {
      throw InputLogError(prefix + "more than " + std::to_string(kMaxLoggedInputs) + " inputs");
    }
    try {
      inputs.push_back(ParseLine(line, previous_frame));
    } catch (const InputLogError& error) {
      throw InputLogError(prefix + error.what());
    }
    previous_frame = inputs.back().frame;
  }
  return inputs;
}

void ApplyInput(Machine& machine, const RunInput& input) {
  switch (input.kind) {
    case InputKind::kKey:
      machine.PushKey(input.key);
      break;
    case InputKind::kSkip:
      machine.RequestBreak();
      break;
    case InputKind::kQuit:
      machine.RequestStop();
      break;
    case InputKind::kPause:
    case InputKind::kResume:
    case InputKind::kStep:
      break;
  }
}

// Walks the queue in order and stops after a step. While paused, a queue of key, resume, key drops
// the first key, reports the resume and gives the second key. A queue of step, key gives the step
// and leaves the key for the next call, where it is dropped if the pause still holds.
bool PostedInputs::ApplyAt(Machine& machine, std::uint64_t frame,
                           const std::function<void(const RunInput&)>& told,
                           const std::function<void(bool paused)>& paused) {
  std::size_t used = 0;
  bool step = false;
  for (; used < posted_.size() && !step; ++used) {
    RunInput input = posted_[used];
    // Post stores frame 0; the real frame is known only now, and the callback needs it for a log
    // that can be replayed.
    input.frame = frame;
    switch (input.kind) {
      case InputKind::kPause:
      case InputKind::kResume:
        // The continue still advances the loop's count, here and in the cases below, so an ignored
        // input is erased with the given ones and does not come up again.
        if (paused_ == (input.kind == InputKind::kPause)) continue;
        paused_ = input.kind == InputKind::kPause;
        if (paused) paused(paused_);
        break;
      case InputKind::kStep:
        if (!paused_) continue;
        step = true;
        break;
      case InputKind::kKey:
        if (paused_) continue;  // keys while paused never reach the machine
        break;
      case InputKind::kSkip:
      case InputKind::kQuit:
        break;
    }
    ApplyInput(machine, input);
    if (told) told(input);
  }
  // Removes what was given or dropped; inputs behind a step keep their order at the front of the
  // queue.
  posted_.erase(posted_.begin(), posted_.begin() + static_cast<std::ptrdiff_t>(used));
  return step;
}

InputReplay::InputReplay(Machine& machine, std::vector<RunInput> inputs,
                         std::function<void(const RunInput&)> told)
    : machine_(machine), inputs_(std::move(inputs)), told_(std::move(told)) {
  // Runs while live_ is still false, so inputs at frame 0 are given without touching the keyboard
  // mode. If they were the only ones, the live keyboard is never switched on and no observer is
  // added.
  ApplyUpTo(0);
  if (next_ < inputs_.size()) {
    live_ = true;
    machine_.SetLiveKeyboard(true);
    // Event numbers start at 0 and input frames at 1 for the first retrace: event 811 gives the
    // inputs logged at frame 812.
    frames_ = machine_.AddFrameObserver([this](const FrameEvent& event) { ApplyUpTo(event.number + 1); });
  }
}

InputReplay::~InputReplay() {
  // The observer goes first, so no frame event can reach this object while it is being taken down.
  frames_.Reset();
  if (live_) machine_.SetLiveKeyboard(false);
}

void InputReplay::ApplyUpTo(std::uint64_t frame) {
  // Takes everything due up to this frame, not just exact matches, so inputs sharing a frame all
  // go in one call, in log order.
  while (next_ < inputs_.size() && inputs_[next_].frame <= frame) {
    const RunInput& input = inputs_[next_++];
    ApplyInput(machine_, input);
    if (told_) told_(input);
  }
  // After the last input the live keyboard is switched off at once. Clearing live_ keeps later
  // frame events and the destructor from switching it off again.
  if (live_ && next_ == inputs_.size()) {
    live_ = false;
    machine_.SetLiveKeyboard(false);
  }
}

}  // namespace demopack::package

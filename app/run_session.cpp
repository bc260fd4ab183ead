/*
 * Carries out one run on a single virtual-time machine: keys are queued, the commands run in order
 * through DOS, then the capture is finished and the screenshot taken from frame memory. A bad key
 * stops it before any command, but an unknown program is noticed when its turn comes, after
 * earlier commands have run.
 */
#include "app/run_session.h"

#include <cctype>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "app/programs.h"
#include "host/capture_writer.h"
#include "host/indexed_image.h"
#include "host/png_writer.h"
#include "machine/dos.h"
#include "machine/machine.h"

namespace demopack::app {

namespace {

std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

constexpr std::size_t kMaxKeys = 256;

}  // namespace

// Named keys carry the scan code in the high byte and ASCII in the low one; single characters have
// a zero high byte, so "a" gives 0x0061. Empty text gives no keys, while the gap in "a,,b" is
// refused.
std::vector<std::uint16_t> ParseKeyList(const std::string& text) {
  std::vector<std::uint16_t> keys;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (keys.size() == kMaxKeys) throw std::invalid_argument("--keys takes at most 256 keys");
    const auto name = Upper(item);
    if (name == "ENTER") {
      keys.push_back(0x1C0D);
    } else if (name == "SPACE") {
      keys.push_back(0x3920);
    } else if (name == "ESC") {
      keys.push_back(0x011B);
    } else if (item.size() == 1 && std::isprint(static_cast<unsigned char>(item[0]))) {
      // Uses `item`, not the upper-cased `name`, so that "a" and "A" stay different keys.
      keys.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(item[0])));
    } else {
      throw std::invalid_argument("unknown key \"" + item +
                                  "\" in --keys (use single characters, Enter, Space or Esc)");
    }
  }
  return keys;
}

int RunSession(const RunOptions& options) {
  Machine machine(Clock::Mode::kVirtual);
  const auto programs = InstalledPrograms();
  for (auto key : ParseKeyList(options.keys)) machine.PushKey(key);

  std::optional<host::CaptureWriter> capture;
  if (!options.capture_path.empty()) {
    capture.emplace(options.capture_path);
    capture->Attach(machine);
  }

  int code = 0;
  for (const auto& command : options.commands) {
    // "HOLD 5" splits into "HOLD" and " 5", the tail keeping its leading space. Without a space,
    // find gives npos and the whole text is the name.
    const auto space = command.find(' ');
    const auto name = command.substr(0, space);
    const std::string tail = space == std::string::npos ? "" : command.substr(space);
    auto* program = programs.Find(name);
    if (program == nullptr) {
      throw std::invalid_argument("no program named \"" + name + "\" (demopack list shows them)");
    }
    code = machine.dos().Exec(*program, tail).code;
  }

  if (capture) capture->Finish(machine);
  if (!options.screenshot_path.empty()) {
    const auto fb = machine.memory().View(vga::kFrameBase, vga::kFrameBytes);
    WritePng(options.screenshot_path,
             IndexedImage{vga::kWidth, vga::kHeight, fb, machine.dac().entries()});
  }
  return code;
}

}  // namespace demopack::app

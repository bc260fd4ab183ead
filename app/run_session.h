#pragma once
// One run of the machine: the options of `demopack run` and the session that carries
// them out.

#include <cstdint>
#include <string>
#include <vector>

namespace demopack::app {

struct RunOptions {
  bool headless = false;
  std::string capture_path;     // raw capture, empty for none
  std::string screenshot_path;  // PNG of the last displayed frame, empty for none
  std::vector<std::string> drives;  // "C=DIR"
  std::string keys;                 // key list for headless runs
  std::vector<std::string> commands;  // command lines or .BAT files, run in order
};

// Parses a --keys list ("Enter,Space,a,Esc"); throws std::invalid_argument.
std::vector<std::uint16_t> ParseKeyList(const std::string& text);

// Runs the commands on one machine; returns the last program's return code.
int RunSession(const RunOptions& options);

}  // namespace demopack::app

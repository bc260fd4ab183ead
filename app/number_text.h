#pragma once
// Numbers as the command's messages show them: digits grouped in threes with commas
// ("4,476 frames").

#include <cstdint>
#include <string>

namespace demopack::app {

inline std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace demopack::app

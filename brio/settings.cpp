/*
 * Picks text fields out of raw byte strings: a tune name from a command tail, a value from an
 * environment block, and port, interrupt and DMA numbers from the digits of a settings value. The
 * functions keep no state and report bad or absent input through their results. A settings value
 * is to pass through WithClosingBackslash before it is tested.
 */
#include "brio/settings.h"

namespace demopack::brio {

// Leading blanks decide only whether there is a name and where the scan starts. Copying starts at
// index 1 regardless, so a tail of two blanks and "AB" gives " AB.MOD", with one blank kept.
std::optional<std::string> ParseTuneName(std::span<const std::uint8_t> tail) {
  const std::size_t length = tail.size();
  if (length == 0) return std::nullopt;
  std::size_t s = 0;
  while (s < length && tail[s] == ' ') ++s;
  if (s == length) return std::nullopt;

  constexpr std::size_t kScanChars = 80;
  bool full_stop = false;
  std::size_t e = s;
  while (e < length && e - s < kScanChars && tail[e] != '\r') {
    if (tail[e] == '.') full_stop = true;
    ++e;
  }
  // The name always starts at the tail's second character, after the blank DOS puts
  // between the program name and the argument.
  std::string name;
  for (std::size_t i = 1; i < e; ++i) name.push_back(static_cast<char>(tail[i]));
  if (!full_stop) name += ".MOD";
  return name;
}

std::string GetEnvValue(std::span<const std::uint8_t> environment, std::string_view name,
                        std::size_t max_chars) {
  if (name.empty()) return {};
  const std::size_t limit = std::min(environment.size(), kEnvScanLimit);
  std::size_t entry = 0;
  while (entry < limit) {
    // Keeps the position of the "=" inside the limit too, so the test after the loop can read it.
    bool match = entry + name.size() < limit;
    for (std::size_t i = 0; match && i < name.size(); ++i) {
      match = environment[entry + i] == static_cast<std::uint8_t>(name[i]);
    }
    // The "=" must follow directly, so a search for "PATH" skips an entry "PATHX=1". The value
    // itself may run past the scan limit, up to the end of the block.
    if (match && environment[entry + name.size()] == '=') {
      std::string value;
      for (std::size_t i = entry + name.size() + 1;
           i < environment.size() && environment[i] != 0 && value.size() < max_chars; ++i) {
        value.push_back(static_cast<char>(environment[i]));
      }
      return value;
    }
    // On to the byte after this entry's NUL; the search stops short of the limit.
    std::size_t end = entry;
    while (end < limit && environment[end] != 0) ++end;
    if (end >= limit) return {};
    entry = end + 1;
    if (entry >= limit || environment[entry] == 0) return {};
  }
  return {};
}

std::string WithClosingBackslash(std::string_view value) {
  std::string out(value);
  if (out.empty() || out.back() != '\\') out.push_back('\\');
  return out;
}

SettingsTest TestSoundSettings(std::string_view value) {
  SettingsTest test;
  // A missing character counts as 0 and becomes D0h, and a space becomes F0h. Both exceed every
  // upper bound, so short values need no length test here.
  auto digit = [&](std::size_t pos) -> unsigned {
    const auto c = pos < value.size() ? static_cast<unsigned char>(value[pos]) : 0u;
    return static_cast<unsigned>(c - '0') & 0xFFu;  // unsigned compare catches non-digits
  };
  struct Position {
    unsigned low, high;
  };
  static constexpr Position kPositions[7] = {{0, 7}, {0, 7}, {1, 7}, {1, 7},
                                             {1, 7}, {0, 1}, {0, 2}};
  for (std::size_t pos = 0; pos < 7; ++pos) {
    const unsigned d = digit(pos);
    // Each digit is its character minus "0", compared without sign with the bound.
    if (d > kPositions[pos].high || d < kPositions[pos].low) return test;
    auto& s = test.settings;
    switch (pos) {
      case 0:
        // Digit 2 gives 220h and 7 gives 270h; 0 stands for port 0, not 200h.
        s.port = d == 0 ? 0 : static_cast<std::uint16_t>(0x200 + 0x10 * d);
        break;
      case 1:
        s.irq = kIrqTable[d];
        break;
      case 2:
        s.irq2 = kIrqTable[d];
        break;
      case 3:
        s.dma = static_cast<std::uint16_t>(d);
        break;
      case 4:
        s.dma2 = static_cast<std::uint16_t>(d);
        break;
      default:
        break;  // positions 6 and 7 are tested only
    }
    test.positions_passed = static_cast<int>(pos) + 1;
  }
  // A wrong eighth character leaves the result illegal with 7 positions passed, though the
  // settings are filled in.
  if (value.size() < 8 || value[7] != ',') return test;
  test.positions_passed = 8;
  test.legal = true;
  return test;
}

}  // namespace demopack::brio

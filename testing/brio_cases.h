#pragma once
// Command tails and ORPHEA values with what BRIO makes of them: one table of each,
// used by the unit tests of the parsers and by the scenarios that start BRIO with
// them, so the two levels always check the same cases.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brio/settings.h"

namespace demopack::brio_cases {

struct TailCase {
  const char* label;
  std::string tail;                 // the characters after the PSP's length byte
  std::optional<std::string> name;  // what reaches the driver; nothing: no tune name
};

// `head`, then `count` times `c`, then `tail`.
inline std::string Run(std::string head, std::size_t count, char c, std::string_view tail = {}) {
  head.append(count, c);
  head.append(tail);
  return head;
}

inline std::vector<TailCase> TailCases() {
  return {
      {"empty", "", std::nullopt},
      {"blanks_only", "    ", std::nullopt},
      {"plain", " tune", "tune.MOD"},
      {"own_extension", " tune.xm", "tune.xm"},
      {"stop_in_a_folder", " ..\\mods\\tune", "..\\mods\\tune"},
      {"two_blanks", "  tune", " tune.MOD"},  // one blank stays in front
      {"no_blank", "tune", "une.MOD"},        // the first character is lost
      {"blank_inside", " tune other", "tune other.MOD"},
      {"carriage_return", " tune\rrest", "tune.MOD"},  // a CR ends the scan
      {"tab", " \ttune", "\ttune.MOD"},                // a tab is a name character
      {"full_path", " C:\\TUNES\\DEMO.MOD", "C:\\TUNES\\DEMO.MOD"},
      // 80 characters are scanned after the blanks: the name ends there, and a full
      // stop behind the window does not count.
      {"long", Run(" ", 100, 'a'), Run("", 80, 'a', ".MOD")},
      {"long_stop_outside", Run(" ", 85, 'b', ".x"), Run("", 80, 'b', ".MOD")},
      {"long_stop_last", Run(" ", 79, 'c', ".x"), Run("", 79, 'c', ".")},
  };
}

struct SettingsCase {
  const char* value;  // ORPHEA's value as set
  bool legal;
  brio::SoundSettings settings;  // port, irq, irq2, dma, dma2 (when legal)
};

inline std::vector<SettingsCase> SettingsCases() {
  return {
      {"2511100,C:\\SOUND", true, {0x220, 11, 2, 1, 1}},
      {"0011100,C:\\SOUND\\", true, {0, 0, 2, 1, 1}},
      {"7777712,C:\\SOUND", true, {0x270, 15, 15, 7, 7}},
      {"1234502,C:\\SOUND", true, {0x210, 3, 5, 4, 5}},
      {"3623400,C:\\SOUND", true, {0x230, 12, 3, 3, 4}},
      {"4441101,C:\\SOUND", true, {0x240, 7, 7, 1, 1}},  // IRQ digit 4 in both places
      {"5061111,C:\\SOUND", true, {0x250, 0, 12, 1, 1}},
      {"2501100,C:\\SOUND", false, {}},  // position 3 may not be 0
      {"2511100;C:\\SOUND", false, {}},  // the separator must be a comma
      {"2511100 C:\\SOUND", false, {}},
      {"2511100", false, {}},  // seven characters: the added backslash fails
      {"251110", false, {}},
      {"8511100,C:\\SOUND", false, {}},  // port digit above 7
      {"2581100,C:\\SOUND", false, {}},  // irq digit above 7
      {"2518100,C:\\SOUND", false, {}},  // dma above 7
      {"2510100,C:\\SOUND", false, {}},  // dma 0
      {"2511800,C:\\SOUND", false, {}},  // dma2 above 7
      {"2511120,C:\\SOUND", false, {}},  // position 6 only 0 or 1
      {"2511103,C:\\SOUND", false, {}},  // position 7 only 0 to 2
      {"/511100,C:\\SOUND", false, {}},  // below "0" fails too (unsigned compare)
      {"A511100,C:\\SOUND", false, {}},
      {"x", false, {}},
  };
}

}  // namespace demopack::brio_cases

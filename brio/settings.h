#pragma once
// BRIO's byte-string work that needs no DOS: the command tail, the environment lookup
// and the ORPHEA format.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace demopack::brio {

// The tune name from a command tail (the L characters after the length byte).
// Returns the name with ".MOD" added when no scanned character was a full stop, or
// nothing when the tail holds no name.
std::optional<std::string> ParseTuneName(std::span<const std::uint8_t> tail);

inline constexpr std::size_t kEnvScanLimit = 0x7FFE;
inline constexpr std::size_t kMaxValueChars = 80;

// Looks `name` up in an environment block (NAME=value entries, each ended by a NUL, an
// empty entry ending the list). Returns at most `max_chars` characters of the first
// matching entry's value; empty when the name is not found (or its value is empty).
std::string GetEnvValue(std::span<const std::uint8_t> environment, std::string_view name,
                        std::size_t max_chars = kMaxValueChars);

struct SoundSettings {
  std::uint16_t port = 0;
  std::uint16_t irq = 0;
  std::uint16_t irq2 = 0;
  std::uint16_t dma = 0;
  std::uint16_t dma2 = 0;
  friend bool operator==(const SoundSettings&, const SoundSettings&) = default;
};

inline constexpr std::array<std::uint8_t, 8> kIrqTable = {0, 2, 3, 5, 7, 11, 12, 15};

// Result of testing the ORPHEA value's first eight characters, position by position.
// `settings` holds the fields of every position that passed before a failure.
struct SettingsTest {
  bool legal = false;
  int positions_passed = 0;
  SoundSettings settings;
};

// `value` is the value after the closing backslash was added.
SettingsTest TestSoundSettings(std::string_view value);

// The value with a backslash added when its last character is not one.
std::string WithClosingBackslash(std::string_view value);

}  // namespace demopack::brio

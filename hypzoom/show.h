#pragma once
// HYPZOOM's run: start-up (mode set, grey cycle, logo, product table, logo colours),
// then 700 frames of render, divisor step and retrace wait, then the exit to DOS.

#include <array>
#include <cstdint>
#include <span>

#include "machine/machine.h"
#include "screen/screen.h"

namespace demopack::hypzoom {

inline constexpr std::uint16_t kFrameCount = 700;
inline constexpr std::uint8_t kReturnCode = 0;

// The logo covers rows 0-89 and the first 298 pixels of row 90.
inline constexpr std::size_t kLogoBytes = 29'098;
using LogoBytes = std::span<const std::uint8_t, kLogoBytes>;

// Entries 0-127, written as one run from index 0: black up to white over 0-63 (entry
// i is i, i, i) and back down over 64-127 (entry i is 127 - i).
inline constexpr std::size_t kGreyCycleEntries = 128;
std::array<DacEntry, kGreyCycleEntries> GreyCycle();

// The logo's own colours, written one entry at a time in this order.
inline constexpr std::array<screen::PaletteEntry, 3> kLogoColours = {{
    {253, 0, 63, 63},
    {254, 63, 0, 63},
    {255, 63, 63, 63},
}};

// The whole program; ends with ExitToDos (ProgramExit with kReturnCode).
[[noreturn]] void RunHypzoom(Machine& m, LogoBytes logo);

}  // namespace demopack::hypzoom

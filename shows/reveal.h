#pragma once
// The picture shows' common parts: the fade that brings one palette index from black
// to light grey, and the start routines of RECFILL, GLOWTYPE and LOGOSHOW with the
// picture passed in (the programs pass their embedded pictures; tests may pass others).

#include <cstdint>

#include "machine/machine.h"
#include "screen/screen.h"

namespace demopack::shows {

// One fade: 15 frames, grey levels 0, 4, ..., 56, one level per frame.
inline constexpr std::uint8_t kFadeFrames = 15;
inline constexpr std::uint8_t kFadeStep = 4;
inline constexpr std::uint8_t kRevealedGrey = 56;  // the last level written

// Fades palette entry `c` from black to (56, 56, 56) and returns at the end of the 15th
// frame. Each level is written right after a retrace ends; the first write repeats
// the black the entry already holds. Touches no other entry and no pixel.
void FadeInIndex(Machine& m, std::uint8_t c);

// The start routines. Each runs its whole sequence once and ends with a DOS exit
// (code 0), which unwinds as ProgramExit.
[[noreturn]] void RunRecfill(Machine& m, const screen::Picture& picture);
[[noreturn]] void RunGlowtype(Machine& m, const screen::Picture& picture);
[[noreturn]] void RunLogoshow(Machine& m, const screen::Picture& picture);

}  // namespace demopack::shows

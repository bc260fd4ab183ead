#pragma once
// Mode-13h screen and palette operations shared by the visual programs. Each is built
// from what a DOS program has: a BIOS call, a few port accesses or a block move into
// video memory.

#include <array>
#include <cstdint>
#include <span>

#include "dos/program.h"
#include "machine/machine.h"

namespace demopack::screen {

// One full screen of palette indices in the frame buffer's own layout.
using Picture = std::array<std::uint8_t, vga::kFrameBytes>;

struct PaletteEntry {
  std::uint8_t index = 0;
  std::uint8_t red = 0, green = 0, blue = 0;  // 0-63
};

// BIOS int 10h, AH=00h, mode 13h: clears the frame buffer, loads the default palette.
void SetMode13h(Machine& m);
// Sets a run of consecutive DAC entries starting at `first`.
void WriteDacEntries(Machine& m, std::uint8_t first, std::span<const DacEntry> entries);
// All 256 entries black.
void BlackOutPalette(Machine& m);
// Returns as a vertical retrace ends.
void WaitRetraceEnd(Machine& m);
// Returns as a vertical retrace begins.
void WaitRetraceStart(Machine& m);
// `count` successive WaitRetraceEnd calls.
void WaitFrames(Machine& m, std::uint16_t count);
// Copies a picture (or the first bytes of one) into the frame buffer from offset 0.
void ShowPicture(Machine& m, std::span<const std::uint8_t> picture);
// Stores one index into all 64,000 bytes of the frame buffer.
void FillScreen(Machine& m, std::uint8_t index);
// DOS int 21h, AH=4Ch. Never returns.
[[noreturn]] void ExitToDos(Machine& m, std::uint8_t code);

}  // namespace demopack::screen

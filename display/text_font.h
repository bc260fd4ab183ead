#pragma once
// demopack's own 8x16 text font, drawn for this machine's text screen.
//
// Each glyph is 16 rows of one byte, top row first; bit 7 is the leftmost pixel. The
// printable ASCII codes 20h-7Eh have glyphs (capitals 10 rows tall from row 2, the
// baseline under row 11, descenders to row 14; column 7 stays blank as the gap between
// characters). Code 00h, 20h and FFh are blank; every other code shows a small hollow
// box, so that bytes the font has no picture for are still visible.

#include <array>
#include <cstdint>

namespace demopack::display {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;

using Glyph = std::array<std::uint8_t, kGlyphHeight>;

// The glyph for a character code.
const Glyph& GlyphFor(std::uint8_t code);

}  // namespace demopack::display

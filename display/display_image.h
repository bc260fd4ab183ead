#pragma once
// What the display shows, as pixels.
//
// Mode 13h: the 320x200 frame buffer as it is, one palette index a pixel, with the DAC.
// Any other mode is shown as the 80x25 colour text screen at B800:0000: 640x400
// pixels, each character cell 8x16 drawn with demopack's font, foreground and
// background taken from the attribute's two nibbles. Text pixels are indices 0-15 into
// the same DAC (the mode set loads the EGA colours there), so both kinds of frame are
// an IndexedImage and go through the PNG and video writers alike. The text cursor is
// an underline in rows 14-15 of its cell, shown for 8 frames and hidden for 8.
//
// For a window: ArgbPaletteOf builds the 256-entry lookup table from the DAC (6-bit
// components widened as (v << 2) | (v >> 4)), ToArgb fills an ARGB8888 surface.

#include <array>
#include <cstdint>
#include <vector>

#include "display/indexed_image.h"
#include "machine/machine.h"
#include "machine/text_console.h"
#include "machine/vga.h"

namespace demopack::display {

inline constexpr int kTextPixelWidth = text::kColumns * 8;  // 640
inline constexpr int kTextPixelHeight = text::kRows * 16;   // 400
inline constexpr std::uint64_t kCursorBlinkFrames = 8;

constexpr bool IsTextMode(std::uint8_t video_mode) {
  return video_mode != vga::kVideoMode;
}

// What one frame showed, copied out of the machine so that another thread can draw it.
struct DisplaySnapshot {
  std::uint64_t frame = 0;  // frame event number (drives the cursor blink)
  std::uint8_t video_mode = text::kVideoMode;
  std::vector<std::uint8_t> frame_buffer = std::vector<std::uint8_t>(vga::kFrameBytes);
  std::vector<std::uint8_t> text_cells = std::vector<std::uint8_t>(text::kBytes);
  text::CursorPosition cursor;
  Dac dac{};
};

// Copies into an existing snapshot (no allocation once it has its size).
void CopySnapshot(const FrameEvent& event, DisplaySnapshot& into);
void CopySnapshot(const Machine& machine, DisplaySnapshot& into);

// A drawn frame: indices and the palette they refer to.
struct DisplayFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  Dac palette{};

  IndexedImage image() const { return IndexedImage{width, height, pixels, palette}; }
  friend bool operator==(const DisplayFrame&, const DisplayFrame&) = default;
};

// Draws into `out`, reusing its storage.
void RenderDisplay(const DisplaySnapshot& snapshot, DisplayFrame& out);
void RenderDisplay(const FrameEvent& event, DisplayFrame& out);
DisplayFrame RenderDisplay(const FrameEvent& event);
// What the machine's display shows now (the cursor as on its current frame).
DisplayFrame RenderDisplay(const Machine& machine);

using ArgbPalette = std::array<std::uint32_t, 256>;

constexpr std::uint32_t ToArgb(DacEntry entry) {
  const Rgb8 c = WidenDacEntry(entry);
  return 0xFF00'0000u | static_cast<std::uint32_t>(c.red) << 16 |
         static_cast<std::uint32_t>(c.green) << 8 | c.blue;
}
ArgbPalette ArgbPaletteOf(const Dac& dac);

// Writes frame.width x frame.height ARGB8888 pixels, rows `pitch_pixels` apart.
void ToArgb(const DisplayFrame& frame, const ArgbPalette& palette, std::uint32_t* out,
            int pitch_pixels);

}  // namespace demopack::display

/*
 * Draws the guest's display as palette indices, either from a live frame event or from a snapshot.
 * Both sources are first reduced to a DisplayView, which borrows their memory, so a single Draw
 * serves both and the source must outlive the call. Drawing the machine itself takes a snapshot
 * first and renders that. The ARGB functions are a separate last step that turns the finished
 * indices into colours.
 */
#include "display/display_image.h"

#include <algorithm>

#include "display/text_font.h"

namespace demopack::display {

namespace {

// The parts of guest state a frame is drawn from.
struct DisplayView {
  std::uint64_t frame = 0;
  std::uint8_t video_mode = 0;
  std::span<const std::uint8_t> frame_buffer;
  std::span<const std::uint8_t> text_cells;
  text::CursorPosition cursor;
  const Dac* dac = nullptr;
};

constexpr int kCursorFirstRow = 14;

void DrawText(const DisplayView& view, DisplayFrame& out) {
  out.width = kTextPixelWidth;
  out.height = kTextPixelHeight;
  out.pixels.resize(static_cast<std::size_t>(kTextPixelWidth) * kTextPixelHeight);
  // Frames 0 to 7 divide to 0 and show the cursor, 8 to 15 divide to 1 and hide it.
  const bool cursor_on = (view.frame / kCursorBlinkFrames) % 2 == 0;
  for (int row = 0; row < text::kRows; ++row) {
    for (int column = 0; column < text::kColumns; ++column) {
      // Two bytes a cell, character then attribute: row 1, column 2 is cell 82, so byte 164.
      const auto cell = static_cast<std::size_t>(row * text::kColumns + column) * 2;
      const Glyph& glyph = GlyphFor(view.text_cells[cell]);
      const std::uint8_t attribute = view.text_cells[cell + 1];
      const auto fg = static_cast<std::uint8_t>(attribute & 0x0F);
      // All four high bits choose the background, so bit 7 does not blink: 1Fh is colour 15 on
      // colour 1.
      const auto bg = static_cast<std::uint8_t>(attribute >> 4);
      const bool has_cursor = cursor_on && view.cursor == text::CursorPosition{column, row};
      // The cell's top left pixel: row 1, column 2 starts at 16 * 640 + 2 * 8 = 10,256.
      std::uint8_t* dst = out.pixels.data() +
                          static_cast<std::size_t>(row) * kGlyphHeight * kTextPixelWidth +
                          static_cast<std::size_t>(column) * kGlyphWidth;
      for (int y = 0; y < kGlyphHeight; ++y, dst += kTextPixelWidth) {
        // Set bits take the foreground, so the cursor has the colour of the text it covers.
        const std::uint8_t bits = has_cursor && y >= kCursorFirstRow
                                      ? std::uint8_t{0xFF}
                                      : glyph[static_cast<std::size_t>(y)];
        for (int x = 0; x < kGlyphWidth; ++x) dst[x] = (bits & (0x80 >> x)) != 0 ? fg : bg;
      }
    }
  }
}

void Draw(const DisplayView& view, DisplayFrame& out) {
  out.palette = *view.dac;
  if (IsTextMode(view.video_mode)) {
    DrawText(view, out);
    return;
  }
  out.width = vga::kWidth;
  out.height = vga::kHeight;
  out.pixels.assign(view.frame_buffer.begin(), view.frame_buffer.end());
}

DisplayView ViewOf(const FrameEvent& event) {
  // The text view and cursor are fetched in mode 13h too, so the event's memory pointer must be
  // set in every mode.
  return DisplayView{event.number,
                     event.video_mode,
                     event.frame_buffer,
                     event.memory->View(text::kBase, text::kBytes),
                     text::Cursor(*event.memory),
                     event.dac};
}

DisplayView ViewOf(const DisplaySnapshot& s) {
  return DisplayView{s.frame, s.video_mode, s.frame_buffer, s.text_cells, s.cursor, &s.dac};
}

}  // namespace

void CopySnapshot(const FrameEvent& event, DisplaySnapshot& into) {
  into.frame = event.number;
  into.video_mode = event.video_mode;
  into.dac = *event.dac;
  // Just the part this mode shows is copied. The other part keeps what an earlier frame left
  // there, so check video_mode before reading either.
  if (IsTextMode(event.video_mode)) {
    const auto text_bytes = event.memory->View(text::kBase, text::kBytes);
    into.text_cells.assign(text_bytes.begin(), text_bytes.end());
    into.cursor = text::Cursor(*event.memory);
  } else {
    into.frame_buffer.assign(event.frame_buffer.begin(), event.frame_buffer.end());
  }
}

void CopySnapshot(const Machine& machine, DisplaySnapshot& into) {
  const auto& memory = machine.memory();
  const auto fb = memory.View(vga::kFrameBase, vga::kFrameBytes);
  // A temporary event lets both overloads share one copying rule; its pointers are used only
  // during this call.
  FrameEvent event;
  event.number = machine.frames_started();
  event.video_mode = machine.video_mode();
  event.frame_buffer = fb;
  event.dac = &machine.dac().entries();
  event.memory = &memory;
  CopySnapshot(event, into);
}

void RenderDisplay(const DisplaySnapshot& snapshot, DisplayFrame& out) {
  Draw(ViewOf(snapshot), out);
}

void RenderDisplay(const FrameEvent& event, DisplayFrame& out) {
  Draw(ViewOf(event), out);
}

DisplayFrame RenderDisplay(const FrameEvent& event) {
  DisplayFrame out;
  RenderDisplay(event, out);
  return out;
}

DisplayFrame RenderDisplay(const Machine& machine) {
  DisplaySnapshot snapshot;
  CopySnapshot(machine, snapshot);
  DisplayFrame out;
  RenderDisplay(snapshot, out);
  return out;
}

ArgbPalette ArgbPaletteOf(const Dac& dac) {
  ArgbPalette table{};
  std::transform(dac.begin(), dac.end(), table.begin(), [](DacEntry e) { return ToArgb(e); });
  return table;
}

// The pitch counts pixels, not bytes, and pixels between the width and the pitch are left
// untouched. A byte index cannot leave the 256-entry table.
void ToArgb(const DisplayFrame& frame, const ArgbPalette& palette, std::uint32_t* out,
            int pitch_pixels) {
  const std::uint8_t* src = frame.pixels.data();
  for (int y = 0; y < frame.height; ++y, src += frame.width, out += pitch_pixels) {
    for (int x = 0; x < frame.width; ++x) out[x] = palette[src[x]];
  }
}

}  // namespace demopack::display

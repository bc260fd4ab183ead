/*
 * Draws machine screens into indexed frames with RenderDisplay and compares the pixels and palette
 * with video memory, the font and the DAC. The picture comes either from a live frame event or
 * from a copied snapshot; the snapshot lets a test choose the frame number, and with it the
 * cursor's blink phase. The last tests need no machine: they check the glyph table and the
 * conversion of palette entries and whole frames to 32-bit ARGB.
 */
#include "display/display_image.h"

#include <gtest/gtest.h>

#include <set>

#include "display/text_font.h"
#include "machine/text_console.h"
#include "screen/screen.h"

namespace demopack::display {
namespace {

// The first frame event after the current point, drawn.
DisplayFrame NextFrame(Machine& machine) {
  DisplayFrame out;
  bool seen = false;
  const auto observer = machine.AddFrameObserver([&](const FrameEvent& e) {
    // The flag keeps the first picture even if the advance below delivers another event.
    if (!seen) RenderDisplay(e, out);
    seen = true;
  });
  // One whole frame period takes in a frame event wherever the clock stands, so callers need not
  // align it first.
  machine.AdvanceTo(machine.clock().Now() + timing::kTicksPerFrame);
  EXPECT_TRUE(seen);
  return out;
}

TEST(DisplayImage, Mode13hIsTheFrameBufferWithTheDac) {
  Machine machine;
  screen::SetMode13h(machine);
  for (std::uint32_t i = 0; i < vga::kFrameBytes; ++i) {
    // The row number is added because i * 7 alone repeats every four rows (1280 * 7 is a multiple
    // of 256). With it, row 4 starts with 4 instead of 0, so misplaced rows are noticed.
    machine.memory().Write8(vga::kFrameBase + i, static_cast<std::uint8_t>(i * 7 + i / 320));
  }
  machine.dac().entry(9) = DacEntry{1, 2, 3};
  const auto frame = NextFrame(machine);
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 200);
  const auto fb = machine.memory().View(vga::kFrameBase, vga::kFrameBytes);
  EXPECT_TRUE(std::equal(frame.pixels.begin(), frame.pixels.end(), fb.begin(), fb.end()));
  EXPECT_EQ(frame.palette[9], (DacEntry{1, 2, 3}));
  EXPECT_EQ(frame.palette[200], machine.dac().entries()[200]);
  const auto image = frame.image();
  EXPECT_EQ(image.pixels.size(), image.pixel_count());
  EXPECT_NO_THROW(CheckIndexedImage(image));
}

class TextFrame : public ::testing::Test {
 protected:
  TextFrame() { machine.SetVideoMode(text::kVideoMode); }

  // Pixel (x, y) of cell (column, row).
  static std::uint8_t At(const DisplayFrame& f, int column, int row, int x, int y) {
    // Cells are 8 pixels wide and 16 high: the top left pixel of column 2, row 3 is at 48 * 640 +
    // 16 = 30736.
    return f.pixels[static_cast<std::size_t>((row * 16 + y) * kTextPixelWidth + column * 8 + x)];
  }
  // Draws the machine's screen on a frame whose cursor is in its hidden phase.
  DisplayFrame DrawWithoutCursor() {
    DisplaySnapshot s;
    CopySnapshot(machine, s);
    // The cursor shows for the first kCursorBlinkFrames frames and is hidden for as many after
    // them, so this is the first hidden frame.
    s.frame = kCursorBlinkFrames;
    DisplayFrame f;
    RenderDisplay(s, f);
    return f;
  }

  Machine machine;
};

TEST_F(TextFrame, IsTheScreenDrawnWithTheFontInAttributeColours) {
  text::SetCell(machine.memory(), 2, 3, text::Cell{'M', 0x1E});  // yellow on blue
  const auto f = DrawWithoutCursor();
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 400);
  EXPECT_EQ(f.palette, machine.dac().entries());
  const Glyph& m = GlyphFor('M');
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Bit 7 of a glyph row is its leftmost pixel. Ink takes the attribute's low four bits and
      // background the high four, so 1Eh gives 0Eh on 01h.
      const bool on = (m[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
      ASSERT_EQ(At(f, 2, 3, x, y), on ? 0x0E : 0x01) << x << "," << y;
    }
  }
  // A blank cell with the default attribute: all background 0.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(At(f, 3, 3, 4, y), 0x00);
  // The palette's text colours are the EGA ones the mode set loaded.
  EXPECT_EQ(f.palette[0x0E], (DacEntry{63, 63, 21}));
  EXPECT_EQ(f.palette[0x01], (DacEntry{0, 0, 42}));
}

TEST_F(TextFrame, TheTopAttributeBitIsABrightBackground) {
  // A space has no ink, so the pixel read is pure background. C7h must give 0Ch; if the top bit
  // were taken as blink, it would give 04h.
  text::SetCell(machine.memory(), 0, 0, text::Cell{' ', 0xC7});
  EXPECT_EQ(At(DrawWithoutCursor(), 0, 0, 3, 8), 0x0C);
}

TEST_F(TextFrame, TheCursorIsAnUnderlineThatBlinksEvery8Frames) {
  text::SetCursor(machine.memory(), {5, 7});
  DisplaySnapshot s;
  CopySnapshot(machine, s);
  DisplayFrame f;
  for (std::uint64_t frame : {0u, 7u, 8u, 15u, 16u}) {
    s.frame = frame;
    RenderDisplay(s, f);
    // Integer division gives the phase: frames 0 and 7 give 0, 8 and 15 give 1, and 16 gives 2,
    // which is even and shows the cursor again.
    const bool shown = frame / 8 % 2 == 0;
    EXPECT_EQ(At(f, 5, 7, 3, 14), shown ? 0x07 : 0x00) << frame;
    EXPECT_EQ(At(f, 5, 7, 3, 15), shown ? 0x07 : 0x00) << frame;
    EXPECT_EQ(At(f, 5, 7, 3, 13), 0x00) << frame;
    EXPECT_EQ(At(f, 6, 7, 3, 15), 0x00) << frame;
  }
}

TEST_F(TextFrame, FrameEventsOfTheTextModeDrawTheTextScreen) {
  TextConsole console(machine);
  console.Write("OK");
  const auto f = NextFrame(machine);
  ASSERT_EQ(f.width, 640);
  int lit = 0;
  for (int y = 0; y < 16; ++y) {
    // 07h is the ink colour of the console's text here, so this counts the inked pixels of the
    // first letter. The loose bound below keeps the test independent of the glyph's exact shape.
    for (int x = 0; x < 8; ++x) lit += At(f, 0, 0, x, y) == 0x07;
  }
  EXPECT_GT(lit, 10);
}

TEST(TextFont, PrintableGlyphsAreDistinctInkedAndKeepTheirMargins) {
  std::set<Glyph> seen;
  for (int code = 0x21; code <= 0x7E; ++code) {
    const Glyph& g = GlyphFor(static_cast<std::uint8_t>(code));
    int ink = 0;
    for (auto row : g) ink += __builtin_popcount(row);
    EXPECT_GT(ink, 1) << static_cast<char>(code);
    EXPECT_EQ(g[0] | g[1] | g[15], 0)
        << "top and bottom rows stay blank: " << static_cast<char>(code);
    for (auto row : g)
      EXPECT_EQ(row & 0x01, 0) << "column 7 is the gap: " << static_cast<char>(code);
    // The insertion fails when an earlier code already had the same glyph.
    EXPECT_TRUE(seen.insert(g).second)
        << "two codes share the glyph of " << static_cast<char>(code);
  }
  EXPECT_EQ(GlyphFor(' '), Glyph{});
  EXPECT_EQ(GlyphFor(0x00), Glyph{});
  EXPECT_NE(GlyphFor(0x01), Glyph{});  // unknown codes stay visible
  EXPECT_EQ(GlyphFor(0x01), GlyphFor(0xB3));
}

TEST(ArgbPalette, WidensEachSixBitComponent) {
  struct Case {
    DacEntry entry;
    std::uint32_t argb;
  };
  // Six bits widen to eight as v * 4 + v / 16, so 63 reaches the full 255 and 42 becomes 168 + 2 =
  // AAh. The last case gives each component its own value, 04h, 41h and 82h, which also proves the
  // channel order.
  for (const auto& c : {Case{{0, 0, 0}, 0xFF000000u}, Case{{63, 63, 63}, 0xFFFFFFFFu},
                        Case{{63, 0, 0}, 0xFFFF0000u}, Case{{0, 42, 0}, 0xFF00AA00u},
                        Case{{0, 0, 21}, 0xFF000055u}, Case{{1, 16, 32}, 0xFF044182u}}) {
    EXPECT_EQ(ToArgb(c.entry), c.argb);
  }
}

TEST(ArgbPalette, ConvertsAFrameThroughTheTableIntoAPitchedSurface) {
  DisplayFrame f;
  f.width = 3;
  f.height = 2;
  f.pixels = {0, 1, 2, 2, 1, 0};
  f.palette[0] = {0, 0, 0};
  f.palette[1] = {63, 0, 0};
  f.palette[2] = {0, 0, 63};
  // Two rows of four words for a frame three pixels wide. The pitch counts pixels, not bytes, and
  // the fourth word of each row must keep its filler value.
  std::vector<std::uint32_t> out(8, 0x12345678u);
  ToArgb(f, ArgbPaletteOf(f.palette), out.data(), 4);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{0xFF000000u, 0xFFFF0000u, 0xFF0000FFu, 0x12345678u,
                                             0xFF0000FFu, 0xFFFF0000u, 0xFF000000u, 0x12345678u}));
}

}  // namespace
}  // namespace demopack::display

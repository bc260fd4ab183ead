/*
 * Checks the timing and port behaviour of the VGA: the status bits computed from the clock, the
 * default palette, the DAC ports, the mode set and the waits for retrace. Time is counted in dots
 * from the start of a frame, so expected moments are written as a line number times kLine plus a
 * dot. A test that needs a Machine makes its own, whose clock starts at 0. Within such a test the
 * order of steps matters, because each one starts from the clock and DAC state the last one left.
 */
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/vga.h"
#include "screen/screen.h"

namespace demopack {
namespace {

constexpr Ticks kLine = timing::kDotsPerLine;
constexpr Ticks kFrame = timing::kTicksPerFrame;

TEST(VgaStatus, BitsFollowTheBeam) {
  struct Case {
    Ticks line, dot;
    std::uint8_t status;
  };
  const Case cases[] = {
      {0, 0, 0x00},   {0, 639, 0x00}, {0, 640, 0x01}, {0, 799, 0x01}, {399, 100, 0x00},
      {400, 0, 0x01}, {411, 799, 0x01}, {412, 0, 0x09}, {413, 799, 0x09}, {414, 0, 0x01},
      {448, 799, 0x01},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vga::StatusAt(kFrame * 3 + c.line * kLine + c.dot), c.status)
        << "line " << c.line << " dot " << c.dot;
  }
}

TEST(VgaStatus, NextChangeOfEachBit) {
  EXPECT_EQ(vga::NextStatusChange(0, vga::kStatusVerticalRetrace), 412 * kLine);
  EXPECT_EQ(vga::NextStatusChange(412 * kLine, vga::kStatusVerticalRetrace), 414 * kLine);
  EXPECT_EQ(vga::NextStatusChange(414 * kLine, vga::kStatusVerticalRetrace), kFrame + 412 * kLine);
  EXPECT_EQ(vga::NextStatusChange(0, vga::kStatusDisplayInactive), 640u);
  EXPECT_EQ(vga::NextStatusChange(640, vga::kStatusDisplayInactive), kLine);
  EXPECT_EQ(vga::NextStatusChange(399 * kLine + 700, vga::kStatusDisplayInactive), kFrame);
  // With two bits in the mask the earlier change counts: bit 0 clears at kFrame, 412 lines before
  // bit 3 rises.
  EXPECT_EQ(vga::NextStatusChange(420 * kLine, 0x09), kFrame);
}

TEST(DefaultPalette, MatchesTheBiosTable) {
  const auto& p = DefaultPalette();
  EXPECT_EQ(p[0], (DacEntry{0, 0, 0}));
  EXPECT_EQ(p[1], (DacEntry{0, 0, 42}));
  EXPECT_EQ(p[6], (DacEntry{42, 21, 0}));
  EXPECT_EQ(p[15], (DacEntry{63, 63, 63}));
  EXPECT_EQ(p[23], (DacEntry{24, 24, 24}));
  EXPECT_EQ(p[33], (DacEntry{0x10, 0x00, 0x3F}));
  EXPECT_EQ(p[61], (DacEntry{0x3F, 0x1F, 0x37}));
  EXPECT_EQ(p[100], (DacEntry{0x2D, 0x3F, 0x3F}));
  EXPECT_EQ(p[155], (DacEntry{0x1A, 0x14, 0x1C}));
  EXPECT_EQ(p[247], (DacEntry{0x0B, 0x0C, 0x10}));
  for (int i = 248; i < 256; ++i) EXPECT_EQ(p[static_cast<std::size_t>(i)], (DacEntry{0, 0, 0}));
}

TEST(PaletteDacPorts, WriteAutoIncrementsAndMasks) {
  Machine m;
  m.Out(vga::kDacWriteIndexPort, 254);
  // Components keep six bits, so 41h is stored as 1 and FFh as 63.
  for (int v : {0x41, 2, 3, 4, 5, 0xFF, 7}) m.Out(vga::kDacDataPort, static_cast<std::uint8_t>(v));
  EXPECT_EQ(m.dac().entries()[254], (DacEntry{1, 2, 3}));
  EXPECT_EQ(m.dac().entries()[255], (DacEntry{4, 5, 63}));
  // Index wraps to 0 and the pending red waits for its green and blue.
  EXPECT_EQ(m.dac().entries()[0].red, 7);
  // Writing the index again restarts the colour phase.
  m.Out(vga::kDacWriteIndexPort, 10);
  m.Out(vga::kDacDataPort, 9);
  EXPECT_EQ(m.dac().entries()[10].red, 9);
  m.Out(vga::kDacReadIndexPort, 254);
  EXPECT_EQ(m.In(vga::kDacDataPort), 1);
  EXPECT_EQ(m.In(vga::kDacDataPort), 2);
  EXPECT_EQ(m.In(vga::kDacDataPort), 3);
  // The fourth read has moved on to entry 255 and gives its red.
  EXPECT_EQ(m.In(vga::kDacDataPort), 4);
}

TEST(ModeSet, ClearsAndLoadsDefaultPalette) {
  Machine m;
  m.memory().Fill(vga::kFrameBase, vga::kFrameBytes, 7);
  m.Out(vga::kDacWriteIndexPort, 1);
  m.Out(vga::kDacDataPort, 63);
  m.Out(vga::kDacDataPort, 63);  // leaves the phase mid-entry
  screen::SetMode13h(m);
  EXPECT_EQ(m.video_mode(), 0x13);
  const auto fb = m.memory().View(vga::kFrameBase, vga::kFrameBytes);
  EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(m.dac().entries(), DefaultPalette());
  m.Out(vga::kDacDataPort, 5);  // index state was reset to entry 0, red
  EXPECT_EQ(m.dac().entries()[0].red, 5);

  // Bit 7 of the mode keeps video memory.
  m.memory().Fill(vga::kFrameBase, 10, 9);
  Registers r;
  // AH is 0, the BIOS mode set, and AL is 13h with bit 7 added.
  r.ax = 0x0093;
  m.Int(0x10, r);
  EXPECT_EQ(m.memory().Read8(vga::kFrameBase), 9);
}

struct CountingFrames {
  std::vector<Ticks> at;
};

TEST(RetraceWaits, EndOnFrameBoundaries) {
  Machine m;
  CountingFrames frames;
  const auto observer = m.AddFrameObserver([&](const FrameEvent& e) { frames.at.push_back(e.at); });
  screen::WaitRetraceEnd(m);
  EXPECT_EQ(m.clock().Now(), 414 * kLine);
  ASSERT_EQ(frames.at.size(), 1u);
  EXPECT_EQ(frames.at[0], 412 * kLine);
  screen::WaitFrames(m, 20);
  EXPECT_EQ(m.clock().Now(), 20 * kFrame + 414 * kLine);
  EXPECT_EQ(frames.at.size(), 21u);
  screen::WaitRetraceStart(m);
  EXPECT_EQ(m.clock().Now(), 21 * kFrame + 412 * kLine);
  EXPECT_EQ(frames.at.size(), 22u);
}

TEST(RetraceWaits, EnteredDuringRetrace) {
  Machine m;
  m.AdvanceTo(412 * kLine + 100);  // inside the retrace
  screen::WaitRetraceEnd(m);
  EXPECT_EQ(m.clock().Now(), 414 * kLine) << "ends with the retrace under way";
  m.AdvanceTo(kFrame + 413 * kLine);
  screen::WaitRetraceStart(m);
  EXPECT_EQ(m.clock().Now(), 2 * kFrame + 412 * kLine) << "waits for the next start";
}

TEST(RetraceWaits, PollingForDisplayEnableStillSeesEveryEdge) {
  Machine m;
  m.AdvanceTo(420 * kLine);  // vertical blank: bit 0 is 1 until the next frame
  // The loop body is empty, so the port read itself has to move the clock, and it must land
  // exactly on the edge for the loop to leave at kFrame.
  while ((m.In(vga::kInputStatus1Port) & 1) != 0) {
  }
  EXPECT_EQ(m.clock().Now(), kFrame);
  while ((m.In(vga::kInputStatus1Port) & 1) == 0) {
  }
  EXPECT_EQ(m.clock().Now(), kFrame + 640);
}

}  // namespace
}  // namespace demopack

/*
 * Drives the VGA through the machine's interrupts, ports and memory, and keeps no state of its
 * own. The retrace waits poll the status port until its bit changes.
 */
#include "screen/screen.h"

#include "dos/dos_calls.h"

namespace demopack::screen {

namespace {
constexpr std::uint8_t kRetraceBit = vga::kStatusVerticalRetrace;
}

void SetMode13h(Machine& m) {
  Registers r;
  r.ax = vga::kVideoMode;  // AH=00h: set the mode
  m.Int(0x10, r);
}

void WriteDacEntries(Machine& m, std::uint8_t first, std::span<const DacEntry> entries) {
  // The index is set once, because the DAC moves on to the next entry after each three data
  // writes.
  m.Out(vga::kDacWriteIndexPort, first);
  for (const auto& e : entries) {
    m.Out(vga::kDacDataPort, e.red);
    m.Out(vga::kDacDataPort, e.green);
    m.Out(vga::kDacDataPort, e.blue);
  }
}

void BlackOutPalette(Machine& m) {
  static const std::array<DacEntry, 256> kBlack{};
  WriteDacEntries(m, 0, kBlack);
}

void WaitRetraceEnd(Machine& m) {
  // A call made during a retrace returns at the end of that same one.
  while ((m.In(vga::kInputStatus1Port) & kRetraceBit) == 0) {
  }
  while ((m.In(vga::kInputStatus1Port) & kRetraceBit) != 0) {
  }
}

void WaitRetraceStart(Machine& m) {
  // A retrace already under way is waited out, so the caller gets a whole one.
  while ((m.In(vga::kInputStatus1Port) & kRetraceBit) != 0) {
  }
  while ((m.In(vga::kInputStatus1Port) & kRetraceBit) == 0) {
  }
}

void WaitFrames(Machine& m, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) WaitRetraceEnd(m);
}

void ShowPicture(Machine& m, std::span<const std::uint8_t> picture) {
  // A shorter picture leaves the rest of the screen as it was.
  const auto n = std::min<std::size_t>(picture.size(), vga::kFrameBytes);
  m.memory().Write(vga::kFrameBase, picture.first(n));
}

void FillScreen(Machine& m, std::uint8_t index) {
  m.memory().Fill(vga::kFrameBase, vga::kFrameBytes, index);
}

void ExitToDos(Machine& m, std::uint8_t code) {
  dos_call::Exit(m, code);
}

}  // namespace demopack::screen

/*
 * Sets up palette, logo and product table once, then draws each frame straight into the machine's
 * video memory.
 */
#include "hypzoom/show.h"

#include "hypzoom/render.h"

namespace demopack::hypzoom {

std::array<DacEntry, kGreyCycleEntries> GreyCycle() {
  std::array<DacEntry, kGreyCycleEntries> entries{};
  constexpr std::size_t kHalf = kGreyCycleEntries / 2;
  for (std::size_t i = 0; i < kGreyCycleEntries; ++i) {
    // Entries 63 and 64 both get level 63, so the ramp has a double peak and entry 127 is back at
    // 0.
    const auto level = static_cast<std::uint8_t>(i < kHalf ? i : kGreyCycleEntries - 1 - i);
    entries[i] = DacEntry{level, level, level};
  }
  return entries;
}

void RunHypzoom(Machine& m, LogoBytes logo) {
  screen::SetMode13h(m);
  const auto greys = GreyCycle();
  screen::WriteDacEntries(m, 0, greys);
  screen::ShowPicture(m, logo);
  const ProductTable table = BuildProductTable();
  for (const auto& colour : kLogoColours) {
    const DacEntry entry{colour.red, colour.green, colour.blue};
    screen::WriteDacEntries(m, colour.index, std::span<const DacEntry>(&entry, 1));
  }

  const FrameBytes frame{m.memory().View(vga::kFrameBase, vga::kFrameBytes).data(),
                         vga::kFrameBytes};
  ZoomState zoom;
  std::uint16_t frames_done = 0;
  while (true) {
    RenderFrame(table, zoom.divisor, frame);
    // Stepping after the render lets the first frame use divisor 1.
    zoom = StepDivisor(zoom);
    screen::WaitRetraceStart(m);
    ++frames_done;
    // Checked after the wait, so the last frame also gets its retrace wait before the exit.
    if (frames_done == kFrameCount) break;
  }
  screen::ExitToDos(m, kReturnCode);
}

}  // namespace demopack::hypzoom

#pragma once
// What the front-end tests share: a show-like run on the machine, a tone for the
// sound card, a scratch folder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <system_error>

#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "screen/screen.h"
#include "testing/scratch_folder.h"

namespace demopack::frontend_test {

// Lets the clock run to just past the next retrace start (a frame event).
inline void WaitNextFrame(Machine& m) {
  m.AdvanceTo(vga::NextRetraceStart(m.clock().Now() + 1) + 1);
}

// Sets mode 13h, then for `frames` frames moves a bar of colour `frame % 200 + 32` down
// the screen one row a frame, waiting for the next frame after each. Returns 7.
inline int BarShow(Machine& m, int frames) {
  screen::SetMode13h(m);
  auto& memory = m.memory();
  for (int f = 0; f < frames; ++f) {
    const auto row = static_cast<std::uint32_t>(f % vga::kHeight);
    memory.Fill(vga::kFrameBase + row * vga::kWidth, vga::kWidth,
                static_cast<std::uint8_t>(f % 200 + 32));
    WaitNextFrame(m);
  }
  return 7;
}

// A steady 440 Hz tone at a third of full scale on both channels.
class ToneVoices : public driver::VoiceSource {
 public:
  void RenderVoices(std::span<std::int16_t> out) override {
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      const double phase = 2 * std::numbers::pi * 440.0 * static_cast<double>(frame_++) /
                           static_cast<double>(driver::kCardSampleRate);
      const auto v = static_cast<std::int16_t>(std::lround(10'000 * std::sin(phase)));
      out[i] = v;
      out[i + 1] = v;
    }
    ++calls_;
  }
  std::uint64_t frames() const { return frame_; }
  std::uint64_t calls() const { return calls_; }

 private:
  std::uint64_t frame_ = 0;
  std::uint64_t calls_ = 0;
};

using ScratchFolder = test::ScratchFolder;

}  // namespace demopack::frontend_test

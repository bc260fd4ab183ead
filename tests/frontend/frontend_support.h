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

class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("demopack_frontend_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path File(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace demopack::frontend_test

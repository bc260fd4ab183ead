#pragma once
// A steady 330 Hz tone as the sound card's voice, for benchmarks that need the card
// busy without a tune.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "driver/virtual_gus.h"

namespace demopack::bench {

class Tone : public driver::VoiceSource {
 public:
  void RenderVoices(std::span<std::int16_t> out) override {
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      const auto v = static_cast<std::int16_t>(
          8000 * std::sin(2 * std::numbers::pi * 330.0 * static_cast<double>(n_++) / 48000.0));
      out[i] = out[i + 1] = v;
    }
  }

 private:
  std::uint64_t n_ = 0;
};

}  // namespace demopack::bench

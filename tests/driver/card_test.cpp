#include <gtest/gtest.h>

#include <cmath>

#include "driver/driver_image.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"

namespace demopack::driver {
namespace {

class Tone : public VoiceSource {
 public:
  void RenderVoices(std::span<std::int16_t> out) override {
    for (auto& s : out) s = 1000;
    rendered += out.size() / 2;
  }
  std::uint64_t rendered = 0;
};

TEST(VirtualGus, ProducesExactlyAsManyFramesAsTheClockAdvanced) {
  Machine m;
  VirtualGus card(m, 0x220);
  Tone tone;
  const auto voice = card.AddVoiceSource(&tone);
  std::uint64_t sunk = 0;
  const auto sink = card.AddSink([&](std::span<const std::int16_t> s) { sunk += s.size() / 2; });

  // Uneven steps add up to exactly what one step to the same tick gives: no drift.
  Ticks t = 0;
  for (int i = 0; i < 5000; ++i) {
    t += 12'345 + static_cast<Ticks>(i % 7) * 999;
    m.AdvanceTo(t);
    ASSERT_EQ(card.frames_produced(), SampleFramesAt(t));
  }
  EXPECT_EQ(sunk, card.frames_produced());
  EXPECT_EQ(tone.rendered, sunk);

  const Ticks hour = timing::kDotClockHz * 3600;
  EXPECT_EQ(SampleFramesAt(hour), 48'000u * 3600u);
  EXPECT_EQ(SampleFramesAt(timing::kTicksPerFrame * 700),
            static_cast<std::uint64_t>(std::floor(700.0 * 359200 * 48000 / 25175000)));
}

TEST(VirtualGus, AnswersOnlyAtItsBasePort) {
  Machine m;
  VirtualGus card(m, 0x240);
  m.Out(0x342, 0x5A);
  EXPECT_EQ(m.In(0x342), 0x5A);
  m.Out(0x322, 0x5A);
  EXPECT_EQ(m.In(0x322), 0xFF) << "no card at 220h";
  EXPECT_THROW(VirtualGus(m, 0x205), std::invalid_argument);
}

TEST(DriverImage, ChecksumCatchesDamage) {
  Machine m;
  const auto image = image::BuildDriverImage();
  constexpr std::uint16_t kSeg = 0x3000;
  m.memory().Write(Memory::Linear(kSeg, 0), image);
  EXPECT_TRUE(image::ImageIsIntact(m.memory(), kSeg));
  EXPECT_EQ(m.GateNameAt(FarPtr{0, kSeg}), std::string(image::kDriverName));

  for (std::size_t at : {std::size_t{0x0C}, std::size_t{0x40}, image.size() - 1}) {
    m.memory().Write8(Memory::Linear(kSeg, static_cast<std::uint16_t>(at)),
                      static_cast<std::uint8_t>(image[at] ^ 0x10));
    EXPECT_FALSE(image::ImageIsIntact(m.memory(), kSeg)) << "byte " << at;
    m.memory().Write8(Memory::Linear(kSeg, static_cast<std::uint16_t>(at)), image[at]);
  }
}

}  // namespace
}  // namespace demopack::driver

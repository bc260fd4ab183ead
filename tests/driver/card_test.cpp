/*
 * Checks the virtual sound card and its driver on machine time that moves only when a test
 * advances it. The clock test lets a voice source render into the card, counts what reaches a
 * sink, and compares both with the frame count worked out from the tick. The other tests go
 * through ports, memory and far calls: a card answers at its base, a damaged image is noticed, and
 * an init call into a loaded image finds the card.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "driver/driver_image.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "sound_abi/sound_driver_abi.h"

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
    // Steps run from 12,345 to 18,339 ticks and need not end on a sample frame: the first makes
    // 12,345 * 48,000 / 25,175,000 = 23.5 frames, so 23 are due and the rest must carry over.
    t += 12'345 + static_cast<Ticks>(i % 7) * 999;
    m.AdvanceTo(t);
    ASSERT_EQ(card.frames_produced(), SampleFramesAt(t));
  }
  EXPECT_EQ(sunk, card.frames_produced());
  EXPECT_EQ(tone.rendered, sunk);

  const Ticks hour = timing::kDotClockHz * 3600;
  EXPECT_EQ(SampleFramesAt(hour), 48'000u * 3600u);
  // 700 * 359,200 ticks make 479,408.94 sample frames; expecting 479,408 means a frame counts only
  // once it is complete.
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
    // The byte goes back before the next round, so each check sees one flipped bit.
    m.memory().Write8(Memory::Linear(kSeg, static_cast<std::uint16_t>(at)), image[at]);
  }
}

// Init finds the card where DX names it, or searches 210h to 270h for it when DX is 0;
// a port without the card, or no port a card can have, fails with carry.
TEST(SoundDriverInit, FindsTheCardAtItsPortOrBySearchingEveryPort) {
  constexpr std::uint16_t kSeg = 0x3000;
  for (std::uint16_t card_port = 0x210; card_port <= 0x270; card_port += 0x10) {
    SCOPED_TRACE(::testing::Message() << std::hex << card_port);
    Machine m;
    VirtualGus card(m, card_port);
    SoundDriver driver(m, &card);
    m.memory().Write(Memory::Linear(kSeg, 0), image::BuildDriverImage());
    const auto init = [&](std::uint16_t dx) {
      Registers r;
      r.bx = sound_abi::kInit;
      r.dx = dx;
      m.FarCall(FarPtr{0, kSeg}, r);
      return !r.carry;
    };
    EXPECT_TRUE(init(0));
    EXPECT_TRUE(init(card_port));
    EXPECT_FALSE(init(card_port == 0x220 ? 0x230 : 0x220));
    EXPECT_FALSE(init(static_cast<std::uint16_t>(card_port + 1)));
    // Two inits succeeded and two failed on the one image, yet a single instance is left:
    // repeating an init doesn't add another.
    EXPECT_EQ(driver.live_instances(), 1u);
  }
}

}  // namespace
}  // namespace demopack::driver

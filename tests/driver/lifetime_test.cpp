// The card and the driver leave the machine when they end: a port of a card that is
// gone reads like one that never had a card, a call into a driver that is gone stops
// the run with a MachineFault, and sinks may leave while the card plays.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver_image.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"

namespace demopack::driver {
namespace {

constexpr std::uint16_t kPort = 0x220;
constexpr std::uint16_t kImageSegment = 0x3000;
// The driver's functions (BX) these tests call.
constexpr std::uint16_t kInit = 0;
constexpr std::uint16_t kStartPlayback = 4;

class Tone : public VoiceSource {
 public:
  void RenderVoices(std::span<std::int16_t> out) override {
    for (auto& s : out) s = 1000;
  }
};

// The driver image where BRIO would have loaded it, initialised on the card at 220h.
FarPtr LoadAndInit(Machine& m) {
  m.memory().Write(Memory::Linear(kImageSegment, 0), image::BuildDriverImage());
  const FarPtr entry{0, kImageSegment};  // BRIO's driver entry: the image's first byte
  Registers init;
  init.bx = kInit;
  init.dx = kPort;
  m.FarCall(entry, init);
  EXPECT_FALSE(init.carry) << "init found the card";
  return entry;
}

TEST(CardLifetime, AGoneCardsPortsReadAsNoCardAndTheClockGoesOn) {
  Machine m;
  auto card = std::make_unique<VirtualGus>(m, kPort);
  auto driver = std::make_unique<SoundDriver>(m, card.get());
  LoadAndInit(m);
  ASSERT_EQ(driver->live_instances(), 1u);
  const std::uint16_t voice_select = kPort + 0x102;
  m.Out(voice_select, 0x5A);
  ASSERT_EQ(m.In(voice_select), 0x5A);

  card.reset();  // before the driver, whose voice was on it
  for (const std::uint16_t port : {kPort, voice_select, std::uint16_t(kPort + 0x103), std::uint16_t(kPort + 0x10F)}) {
    m.Out(port, 0x5A);
    EXPECT_EQ(m.In(port), 0xFF) << std::hex << port;
  }
  m.AdvanceTo(m.clock().Now() + 10 * timing::kTicksPerFrame);  // no device to advance
  driver.reset();
  EXPECT_EQ(m.In(voice_select), 0xFF);
}

TEST(DriverLifetime, ACallIntoAGoneDriverIsAMachineFaultNamingItsGate) {
  Machine m;
  VirtualGus card(m, kPort);
  std::uint64_t loud = 0;
  const auto sink = card.AddSink([&](std::span<const std::int16_t> s) {
    for (auto v : s) loud += v != 0;
  });
  auto driver = std::make_unique<SoundDriver>(m, &card);
  const FarPtr entry = LoadAndInit(m);
  Registers start;
  start.bx = kStartPlayback;
  m.FarCall(entry, start);

  driver.reset();  // its voice leaves the card with it
  m.AdvanceTo(m.clock().Now() + 10 * timing::kTicksPerFrame);
  EXPECT_EQ(loud, 0u) << "no tune was loaded, and nothing is left to render";

  Registers call;
  call.bx = kStartPlayback;
  try {
    m.FarCall(entry, call);
    ADD_FAILURE() << "the call went on";
  } catch (const MachineFault& fault) {
    const std::string message = fault.what();
    EXPECT_NE(message.find("\"" + std::string(image::kDriverName) + "\""), std::string::npos)
        << message;
    EXPECT_NE(message.find(entry.ToString()), std::string::npos) << message;
  }

  // A new driver on the same machine answers the same image again.
  SoundDriver again(m, &card);
  Registers init;
  init.bx = kInit;
  init.dx = kPort;
  m.FarCall(entry, init);
  EXPECT_FALSE(init.carry);
  EXPECT_EQ(again.live_instances(), 1u);
}

// On the machine clock: a sink that leaves from inside its own call gets that block
// and no other; the sink beside it hears everything.
TEST(VirtualGus, ASinkMayLeaveFromInsideItsCall) {
  Machine m;
  VirtualGus card(m, kPort);
  Tone tone;
  const auto voice = card.AddVoiceSource(&tone);
  std::uint64_t leaving_heard = 0, staying_heard = 0;
  Registration leaving;
  leaving = card.AddSink([&](std::span<const std::int16_t> s) {
    leaving_heard += s.size() / 2;
    leaving.Reset();
  });
  const auto staying = card.AddSink([&](std::span<const std::int16_t> s) { staying_heard += s.size() / 2; });
  m.AdvanceTo(timing::kTicksPerFrame);
  const auto first_block = leaving_heard;
  m.AdvanceTo(5 * timing::kTicksPerFrame);
  EXPECT_GT(first_block, 0u);
  EXPECT_EQ(leaving_heard, first_block);
  EXPECT_EQ(staying_heard, card.frames_delivered());
}


}  // namespace
}  // namespace demopack::driver

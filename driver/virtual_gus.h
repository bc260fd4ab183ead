#pragma once
// The machine's virtual Gravis Ultrasound.
//
// Models: a card at a base port (210h-270h) that a driver can detect through its
// ports, and a mixer output of 16-bit interleaved stereo at 48,000 Hz. What the card
// plays comes from its voice sources (each loaded driver's player), mixed and pulled
// under the machine's interrupt lock. Does not model: the card's DRAM, its 32 hardware voices,
// its timers, IRQ or DMA lines.
//
// Ports (relative to the base): 102h voice select (reads back what was written, which
// is how a driver tells the card is there), 103h register select. A port range with
// no card reads FFh.
//
// Time: on virtual time the card produces exactly as many sample frames as the
// machine clock has advanced (frame n ends at tick n * 25,175,000 / 48,000, computed
// without drift) and hands them to its sinks. On real time a host audio callback
// pulls frames instead (`Pull`), and the clock does not drive the card.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "machine/machine.h"

namespace demopack::driver {

inline constexpr std::uint32_t kCardSampleRate = 48'000;

// Where the card's sound comes from.
class VoiceSource {
 public:
  virtual ~VoiceSource() = default;
  // Fills `out` (interleaved stereo); called under the machine's interrupt lock.
  virtual void RenderVoices(std::span<std::int16_t> out) = 0;
};

class VirtualGus : public TimedDevice, public PortDevice {
 public:
  enum class Timing { kMachineClock, kPulled };

  // A card at `base_port` (210h-270h). Maps its ports and, on machine-clock timing,
  // joins the machine's timed devices.
  VirtualGus(Machine& machine, std::uint16_t base_port, Timing timing = Timing::kMachineClock);
  ~VirtualGus() override;
  VirtualGus(const VirtualGus&) = delete;
  VirtualGus& operator=(const VirtualGus&) = delete;

  std::uint16_t base_port() const { return base_; }

  // The voice sources the card mixes (each loaded driver is one). Take the interrupt
  // lock. SetVoiceSource replaces them all with one (nullptr: silence).
  void AddVoiceSource(VoiceSource* source);
  void RemoveVoiceSource(VoiceSource* source);
  void SetVoiceSource(VoiceSource* source);

  // Receives every sample frame the card produces (on real time, from the pulling
  // thread, under the interrupt lock).
  using Sink = std::function<void(std::span<const std::int16_t>)>;
  void AddSink(Sink sink);

  // Real time: renders `out.size() / 2` frames now, under the interrupt lock.
  void Pull(std::span<std::int16_t> out);

  std::uint64_t frames_produced() const { return produced_; }

  // TimedDevice
  void AdvanceTo(Ticks now) override;
  // PortDevice
  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

  static bool ValidBasePort(std::uint16_t port) {
    return port >= 0x210 && port <= 0x270 && (port & 0x0F) == 0;
  }

 private:
  void Produce(std::uint64_t frames);

  Machine& machine_;
  std::uint16_t base_;
  Timing timing_;
  void Render(std::span<std::int16_t> out);

  std::vector<VoiceSource*> sources_;
  std::vector<std::int16_t> voice_scratch_;
  std::vector<Sink> sinks_;
  std::vector<std::int16_t> scratch_;
  std::uint64_t produced_ = 0;
  std::uint8_t voice_select_ = 0;
  std::uint8_t register_select_ = 0;
};

// Sample frames due at a tick: floor(ticks * 48,000 / 25,175,000), exact.
std::uint64_t SampleFramesAt(Ticks ticks);

}  // namespace demopack::driver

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
// Time: the card produces exactly as many sample frames as the machine clock has
// advanced (frame n ends at tick n * 25,175,000 / 48,000, computed without drift) and
// hands them to its sinks, on every run: a host audio device is one more sink
// (host/audio_out.h), so what the card plays never depends on the host.
//
// Level: the voices play at the card's master level (kCardMasterLevelMillibel). A
// voice that stops leaves a fading tail of kFadeOutFrames, mixed in after it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "machine/machine.h"

namespace demopack::driver {

inline constexpr std::uint32_t kCardSampleRate = 48'000;

// The card's master level, in millibels: the headroom that lets four channels at full
// volume, panned hard to the sides, keep their peaks instead of clipping (docs/driver.md
// has the measurements behind it).
inline constexpr int kCardMasterLevelMillibel = -300;

// How long a voice takes to fade out when the music stops or changes: about 5 ms, so
// a stop never clicks.
inline constexpr std::size_t kFadeOutFrames = kCardSampleRate / 200;  // 240

// Where the card's sound comes from.
class VoiceSource {
 public:
  virtual ~VoiceSource() = default;
  // Fills `out` (interleaved stereo); called under the machine's interrupt lock.
  virtual void RenderVoices(std::span<std::int16_t> out) = 0;
};

class VirtualGus : public TimedDevice, public PortDevice {
 public:
  // A card at `base_port` (210h-270h). Maps its ports and joins the machine's timed
  // devices, until it is destroyed: then its ports read FFh as if no card were there.
  VirtualGus(Machine& machine, std::uint16_t base_port);
  ~VirtualGus() override;
  VirtualGus(const VirtualGus&) = delete;
  VirtualGus& operator=(const VirtualGus&) = delete;

  std::uint16_t base_port() const { return base_; }

  // A voice source the card mixes (each initialised driver image is one), in the order
  // added, for as long as the handle lasts. Takes the interrupt lock, and so does the
  // handle when it ends, so a source never goes while the card renders.
  Registration AddVoiceSource(VoiceSource* source);

  // Sound that goes on for a moment after its source stopped: the fading end of a
  // voice, mixed in from the next sample the card produces until it is used up. Take
  // the interrupt lock.
  void AddFadingTail(std::vector<std::int16_t> stereo);

  // Receives every sample frame the card produces, in order, on the machine's thread
  // under the interrupt lock, as the clock advances.
  // A sink gets them for as long as its handle lasts; adding and removing take the
  // interrupt lock (a sink may end its own registration from inside its call).
  using Sink = std::function<void(std::span<const std::int16_t>)>;
  Registration AddSink(Sink sink);

  Machine& machine() { return machine_; }

  // Frames rendered (or, with no sink, counted). Read under the interrupt lock.
  std::uint64_t frames_produced() const { return produced_; }
  // Frames handed to the sinks.
  std::uint64_t frames_delivered() const { return delivered_; }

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
  void Render(std::span<std::int16_t> out);

  struct FadingTail {
    std::vector<std::int16_t> stereo;
    std::size_t at = 0;  // samples used
  };

  void DeliverToSinks(std::span<const std::int16_t> samples);

  RegistrationList<VoiceSource*> sources_;
  std::vector<std::int16_t> voice_scratch_;
  std::vector<FadingTail> tails_;
  RegistrationList<Sink> sinks_;
  std::vector<std::int16_t> scratch_;
  std::uint64_t produced_ = 0;
  std::uint64_t delivered_ = 0;
  std::uint8_t voice_select_ = 0;
  std::uint8_t register_select_ = 0;
  // Last, so they end first: the machine stops calling the card before it goes.
  Registration ports_;
  Registration timed_;
};

// Sample frames due at a tick: floor(ticks * 48,000 / 25,175,000), exact.
std::uint64_t SampleFramesAt(Ticks ticks);

}  // namespace demopack::driver

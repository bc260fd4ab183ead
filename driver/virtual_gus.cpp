/*
 * Converts clock progress into sound: AdvanceTo works out how many frames are due, Produce splits
 * them into chunks, Render mixes sources and fading tails, and DeliverToSinks passes the result
 * on. Sources and sinks are registered under the machine's interrupt lock, which also guards the
 * tails. With no sink the frames are only counted. The port side just stores two select bytes and
 * does not affect the sound.
 */
#include "driver/virtual_gus.h"

#include <algorithm>
#include <stdexcept>

namespace demopack::driver {

namespace {
constexpr std::uint16_t kVoiceSelect = 0x102;
constexpr std::uint16_t kRegisterSelect = 0x103;
constexpr std::uint64_t kChunkFrames = 4096;

void MixSaturating(std::span<std::int16_t> into, std::span<const std::int16_t> add) {
  for (std::size_t j = 0; j < into.size() && j < add.size(); ++j) {
    // The sum is formed as int, so 30,000 + 10,000 reaches the clamp as 40,000 and becomes 32,767
    // without wrapping.
    into[j] = static_cast<std::int16_t>(std::clamp(into[j] + add[j], -32768, 32767));
  }
}
}  // namespace

std::uint64_t SampleFramesAt(Ticks ticks) {
  // 48,000 / 25,175,000 = 384 / 201,400; split to stay exact without overflow.
  constexpr std::uint64_t kNum = 384, kDen = 201'400;
  // Whole groups of 201,400 ticks give exactly 384 frames each, and only the remainder is rounded
  // down. Tick 524 gives 0 frames, tick 525 gives 1.
  return ticks / kDen * kNum + ticks % kDen * kNum / kDen;
}

VirtualGus::VirtualGus(Machine& machine, std::uint16_t base_port)
    : machine_(machine),
      base_(base_port),
      sources_(&machine.interrupt_lock()),
      sinks_(&machine.interrupt_lock()) {
  if (!ValidBasePort(base_port)) throw std::invalid_argument("card base port must be 210h-270h");
  ports_ = machine_.MapPorts(base_, static_cast<std::uint16_t>(base_ + 0x10F), this);
  // Counting starts at the current clock, so the card owes no frames for time before it existed.
  // Both counters are set before the card joins the timed devices.
  produced_ = SampleFramesAt(machine_.clock().Now());
  delivered_ = produced_;
  timed_ = machine_.AddTimedDevice(this);
}

VirtualGus::~VirtualGus() {
  std::lock_guard lock(machine_.interrupt_lock());
  timed_.Reset();
  ports_.Reset();
}

Registration VirtualGus::AddVoiceSource(VoiceSource* source) {
  std::lock_guard lock(machine_.interrupt_lock());
  return sources_.Add(source);
}

void VirtualGus::AddFadingTail(std::vector<std::int16_t> stereo) {
  if (stereo.empty()) return;
  std::lock_guard lock(machine_.interrupt_lock());
  tails_.push_back(FadingTail{std::move(stereo), 0});
}

void VirtualGus::Render(std::span<std::int16_t> out) {
  std::fill(out.begin(), out.end(), std::int16_t{0});
  // The first source renders into `out`; further ones (a second resident driver) are
  // mixed in, saturating.
  bool first = true;
  sources_.ForEach([&](VoiceSource* source) {
    if (first) {
      source->RenderVoices(out);
      first = false;
      return;
    }
    // Cleared for each further source, so nothing of the previous one is mixed in twice.
    voice_scratch_.assign(out.size(), 0);
    source->RenderVoices(voice_scratch_);
    MixSaturating(out, voice_scratch_);
  });
  for (auto& tail : tails_) {
    const auto rest = std::span<const std::int16_t>(tail.stereo).subspan(tail.at);
    const auto n = std::min(rest.size(), out.size());
    MixSaturating(out.first(n), rest.first(n));
    // `at` counts samples, not frames, and carries over between calls: a tail of 480 samples mixed
    // into spans of 200 moves to 200, 400, then 480 and is erased.
    tail.at += n;
  }
  std::erase_if(tails_, [](const FadingTail& t) { return t.at >= t.stereo.size(); });
}

Registration VirtualGus::AddSink(Sink sink) {
  std::lock_guard lock(machine_.interrupt_lock());
  return sinks_.Add(std::move(sink));
}

void VirtualGus::DeliverToSinks(std::span<const std::int16_t> samples) {
  sinks_.ForEach([samples](Sink& sink) { sink(samples); });
}

void VirtualGus::Produce(std::uint64_t frames) {
  if (sinks_.empty()) {
    // Nobody listens (a headless run without --wav): nothing the machine can see
    // depends on the samples, so they are not made; fading tails pass unheard.
    produced_ += frames;
    for (auto& tail : tails_) {
      tail.at = static_cast<std::size_t>(
          std::min<std::uint64_t>(tail.stereo.size(), tail.at + frames * 2));
    }
    std::erase_if(tails_, [](const FadingTail& t) { return t.at >= t.stereo.size(); });
    return;
  }
  // Chunks bound the scratch buffer: 10,000 frames go out as 4,096, 4,096 and 1,808. The counters
  // move only after delivery, so a sink reading them sees the total before its chunk.
  while (frames > 0) {
    const auto n = std::min(frames, kChunkFrames);
    scratch_.resize(static_cast<std::size_t>(n) * 2);
    Render(scratch_);
    DeliverToSinks(scratch_);
    produced_ += n;
    delivered_ += n;
    frames -= n;
  }
}

void VirtualGus::AdvanceTo(Ticks now) {
  const auto due = SampleFramesAt(now);
  // The comparison keeps the unsigned subtraction from wrapping, and a repeated tick produces
  // nothing.
  if (due > produced_) Produce(due - produced_);
}

std::uint8_t VirtualGus::In(std::uint16_t port) {
  // With the base at 240h, port 342h becomes 102h, the voice select. Other ports in the mapped
  // range read FFh, and Out ignores writes to them.
  const auto reg = static_cast<std::uint16_t>(port - base_);
  if (reg == kVoiceSelect) return voice_select_;
  if (reg == kRegisterSelect) return register_select_;
  return 0xFF;
}

void VirtualGus::Out(std::uint16_t port, std::uint8_t value) {
  const auto reg = static_cast<std::uint16_t>(port - base_);
  if (reg == kVoiceSelect) voice_select_ = value;
  if (reg == kRegisterSelect) register_select_ = value;
}

}  // namespace demopack::driver

#include "driver/virtual_gus.h"

#include <algorithm>
#include <stdexcept>

namespace demopack::driver {

namespace {
constexpr std::uint16_t kVoiceSelect = 0x102;
constexpr std::uint16_t kRegisterSelect = 0x103;
constexpr std::uint64_t kChunkFrames = 4096;
}  // namespace

std::uint64_t SampleFramesAt(Ticks ticks) {
  // 48,000 / 25,175,000 = 384 / 201,400; split to stay exact without overflow.
  constexpr std::uint64_t kNum = 384, kDen = 201'400;
  return ticks / kDen * kNum + ticks % kDen * kNum / kDen;
}

VirtualGus::VirtualGus(Machine& machine, std::uint16_t base_port, Timing timing)
    : machine_(machine), base_(base_port), timing_(timing) {
  if (!ValidBasePort(base_port)) throw std::invalid_argument("card base port must be 210h-270h");
  machine_.MapPorts(base_, static_cast<std::uint16_t>(base_ + 0x10F), this);
  if (timing_ == Timing::kMachineClock) {
    produced_ = SampleFramesAt(machine_.clock().Now());
    machine_.AddTimedDevice(this);
  }
}

VirtualGus::~VirtualGus() {
  machine_.RemoveTimedDevice(this);
}

void VirtualGus::SetVoiceSource(VoiceSource* source) {
  std::lock_guard lock(machine_.interrupt_lock());
  sources_.clear();
  if (source != nullptr) sources_.push_back(source);
}

void VirtualGus::AddVoiceSource(VoiceSource* source) {
  std::lock_guard lock(machine_.interrupt_lock());
  sources_.push_back(source);
}

void VirtualGus::RemoveVoiceSource(VoiceSource* source) {
  std::lock_guard lock(machine_.interrupt_lock());
  std::erase(sources_, source);
}

void VirtualGus::Render(std::span<std::int16_t> out) {
  std::fill(out.begin(), out.end(), std::int16_t{0});
  if (sources_.empty()) return;
  sources_.front()->RenderVoices(out);
  // Further sources (a second resident driver) are mixed in, saturating.
  for (std::size_t i = 1; i < sources_.size(); ++i) {
    voice_scratch_.assign(out.size(), 0);
    sources_[i]->RenderVoices(voice_scratch_);
    for (std::size_t j = 0; j < out.size(); ++j) {
      out[j] = static_cast<std::int16_t>(std::clamp(out[j] + voice_scratch_[j], -32768, 32767));
    }
  }
}

void VirtualGus::AddSink(Sink sink) {
  sinks_.push_back(std::move(sink));
}

void VirtualGus::Produce(std::uint64_t frames) {
  if (sinks_.empty()) {
    // Nobody listens (a headless run without --wav): nothing the machine can see
    // depends on the samples, so they are not made.
    produced_ += frames;
    return;
  }
  while (frames > 0) {
    const auto n = std::min(frames, kChunkFrames);
    scratch_.resize(static_cast<std::size_t>(n) * 2);
    Render(scratch_);
    for (auto& sink : sinks_) sink(scratch_);
    produced_ += n;
    frames -= n;
  }
}

void VirtualGus::AdvanceTo(Ticks now) {
  if (timing_ != Timing::kMachineClock) return;
  const auto due = SampleFramesAt(now);
  if (due > produced_) Produce(due - produced_);
}

void VirtualGus::Pull(std::span<std::int16_t> out) {
  std::lock_guard lock(machine_.interrupt_lock());
  Render(out);
  for (auto& sink : sinks_) sink(out);
  produced_ += out.size() / 2;
}

std::uint8_t VirtualGus::In(std::uint16_t port) {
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

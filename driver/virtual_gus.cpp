#include "driver/virtual_gus.h"

#include <algorithm>
#include <stdexcept>

namespace demopack::driver {

namespace {
constexpr std::uint16_t kVoiceSelect = 0x102;
constexpr std::uint16_t kRegisterSelect = 0x103;
constexpr std::uint64_t kChunkFrames = 4096;
// Pulled sound waiting for the machine clock is kept for at most this long; more
// means the machine thread stands still, and the oldest is dropped.
constexpr std::size_t kMaxWaitingSamples = 2 * kCardSampleRate * 10;

void MixSaturating(std::span<std::int16_t> into, std::span<const std::int16_t> add) {
  for (std::size_t j = 0; j < into.size() && j < add.size(); ++j) {
    into[j] = static_cast<std::int16_t>(std::clamp(into[j] + add[j], -32768, 32767));
  }
}
}  // namespace

std::uint64_t SampleFramesAt(Ticks ticks) {
  // 48,000 / 25,175,000 = 384 / 201,400; split to stay exact without overflow.
  constexpr std::uint64_t kNum = 384, kDen = 201'400;
  return ticks / kDen * kNum + ticks % kDen * kNum / kDen;
}

VirtualGus::VirtualGus(Machine& machine, std::uint16_t base_port, Timing timing)
    : machine_(machine),
      base_(base_port),
      timing_(timing),
      sources_(&machine.interrupt_lock()),
      sinks_(&machine.interrupt_lock()) {
  if (!ValidBasePort(base_port)) throw std::invalid_argument("card base port must be 210h-270h");
  ports_ = machine_.MapPorts(base_, static_cast<std::uint16_t>(base_ + 0x10F), this);
  if (timing_ == Timing::kMachineClock) {
    produced_ = SampleFramesAt(machine_.clock().Now());
    delivered_ = produced_;
  }
  // Pulled timing too: the clock paces the sinks.
  timed_ = machine_.AddTimedDevice(this);
}

VirtualGus::~VirtualGus() {
  // Under the lock: a host audio thread may be about to pull (it must be stopped before
  // the card goes, but the machine's own advance never overlaps this).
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
    voice_scratch_.assign(out.size(), 0);
    source->RenderVoices(voice_scratch_);
    MixSaturating(out, voice_scratch_);
  });
  for (auto& tail : tails_) {
    const auto rest = std::span<const std::int16_t>(tail.stereo).subspan(tail.at);
    const auto n = std::min(rest.size(), out.size());
    MixSaturating(out.first(n), rest.first(n));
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

void VirtualGus::DeliverPulledUpTo(std::uint64_t due) {
  if (due <= delivered_) return;
  auto frames = due - delivered_;
  if (!pull_started_) {
    // Nothing pulled yet (the host device is starting): the card was silent. The
    // count goes on without sinks too: the first pull starts where it stands.
    if (!sinks_.empty()) {
      scratch_.assign(static_cast<std::size_t>(frames * 2), 0);
      DeliverToSinks(scratch_);
    }
    delivered_ += frames;
    return;
  }
  if (sinks_.empty()) return;
  // What was pulled, up to the clock; a pull running behind is waited for.
  frames = std::min<std::uint64_t>(frames, pulled_.size() / 2);
  if (frames == 0) return;
  const std::span<const std::int16_t> ready(pulled_.data(), static_cast<std::size_t>(frames * 2));
  DeliverToSinks(ready);
  pulled_.erase(pulled_.begin(), pulled_.begin() + static_cast<std::ptrdiff_t>(frames * 2));
  delivered_ += frames;
}

void VirtualGus::AdvanceTo(Ticks now) {
  const auto due = SampleFramesAt(now);
  if (timing_ == Timing::kPulled) {
    DeliverPulledUpTo(due);
    return;
  }
  if (due > produced_) Produce(due - produced_);
}

void VirtualGus::CatchUpSinks(Ticks until) {
  if (timing_ != Timing::kPulled) return;
  std::lock_guard lock(machine_.interrupt_lock());
  const auto due = SampleFramesAt(until);
  DeliverPulledUpTo(due);
  while (!sinks_.empty() && delivered_ < due) {
    const auto n = std::min(due - delivered_, kChunkFrames);
    scratch_.resize(static_cast<std::size_t>(n) * 2);
    Render(scratch_);
    DeliverToSinks(scratch_);
    produced_ += n;
    delivered_ += n;
  }
}

std::uint64_t VirtualGus::Pull(std::span<std::int16_t> out) {
  std::lock_guard lock(machine_.interrupt_lock());
  if (!pull_started_) {
    pull_started_ = true;
    pull_origin_ = delivered_;
    pulled_total_ = 0;
  }
  Render(out);
  produced_ += out.size() / 2;
  pulled_total_ += out.size() / 2;
  const std::uint64_t end = pull_origin_ + pulled_total_;
  if (sinks_.empty()) return end;
  pulled_.insert(pulled_.end(), out.begin(), out.end());
  if (pulled_.size() > kMaxWaitingSamples) {
    pulled_.erase(pulled_.begin(),
                  pulled_.begin() + static_cast<std::ptrdiff_t>(pulled_.size() - kMaxWaitingSamples));
  }
  return end;
}

void VirtualGus::UsePulledTiming() {
  std::lock_guard lock(machine_.interrupt_lock());
  if (timing_ == Timing::kPulled) return;
  // On machine-clock timing everything up to the clock was produced (and, with sinks,
  // delivered): the sinks' count goes on from there.
  delivered_ = std::max(delivered_, produced_);
  pulled_.clear();
  pull_started_ = false;
  timing_ = Timing::kPulled;
  // The device's sound starts where the clock stands now (the run may have been built
  // a while before anything advanced the card).
  DeliverPulledUpTo(SampleFramesAt(machine_.clock().Now()));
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

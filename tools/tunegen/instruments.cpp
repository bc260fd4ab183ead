#include "tools/tunegen/instruments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace demopack::tune {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Drums are triggered on C-3; this is the rate they are rendered at.
const double kDrumRateHz = kPalClockHz / (2.0 * 214.0);

// A small deterministic noise source (xorshift32), fixed seed per instrument.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double Next() {  // uniform in [-1, 1)
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_;
};

// One-pole high-pass, coefficient from a cut-off frequency.
class HighPass {
 public:
  HighPass(double cutoffHz, double rateHz) : a_(1.0 / (1.0 + kTwoPi * cutoffHz / rateHz)) {}
  double Step(double in) {
    out_ = a_ * (out_ + in - last_);
    last_ = in;
    return out_;
  }

 private:
  double a_;
  double last_ = 0.0;
  double out_ = 0.0;
};

// Scales to the full 8-bit range (peak 127) and rounds.
std::vector<std::int8_t> Quantise(const std::vector<double>& wave) {
  double peak = 0.0;
  for (double v : wave) peak = std::max(peak, std::abs(v));
  const double scale = peak > 0.0 ? 127.0 / peak : 0.0;
  std::vector<std::int8_t> out;
  out.reserve(wave.size());
  for (double v : wave) {
    const double q = std::clamp(std::round(v * scale), -128.0, 127.0);
    out.push_back(static_cast<std::int8_t>(q));
  }
  return out;
}

// Appends one band-limited cycle of `length` samples from harmonic amplitudes (sine phase).
void AppendCycle(std::vector<double>& wave, std::size_t length,
                 const std::vector<double>& harmonics, double gain) {
  for (std::size_t n = 0; n < length; ++n) {
    const double phase = kTwoPi * static_cast<double>(n) / static_cast<double>(length);
    double sum = 0.0;
    for (std::size_t h = 1; h <= harmonics.size(); ++h) {
      sum += harmonics[h - 1] * std::sin(phase * static_cast<double>(h));
    }
    wave.push_back(gain * sum);
  }
}

// One-shots fade out over their last few milliseconds so they end on silence.
void FadeTail(std::vector<double>& wave, double rateHz) {
  const auto fade = std::min(wave.size(), static_cast<std::size_t>(0.006 * rateHz));
  for (std::size_t i = 0; i < fade; ++i) {
    wave[wave.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(fade);
  }
}

ModSample Finish(const char* name, std::vector<double> wave, std::uint8_t volume,
                 std::size_t loopStart, std::size_t loopLength) {
  if (loopLength == 0) FadeTail(wave, kDrumRateHz);
  ModSample sample;
  sample.name = name;
  sample.data = Quantise(wave);
  sample.volume = volume;
  sample.loopStart = loopStart;
  sample.loopLength = loopLength;
  return sample;
}

}  // namespace

double PlaybackRateHz(std::uint16_t period) {
  return period == 0 ? 0.0 : kPalClockHz / (2.0 * static_cast<double>(period));
}

// Bass: a sawtooth through a resonant-free low-pass whose cut-off closes over the first
// cycles (a pluck), settling on a round, steady tone that loops on its last cycle.
ModSample MakeBass() {
  constexpr std::size_t kCycle = 64;
  constexpr std::size_t kCycles = 40;
  constexpr std::size_t kHarmonics = kCycle / 2 - 1;
  std::vector<double> wave;
  for (std::size_t c = 0; c < kCycles; ++c) {
    const double t = static_cast<double>(c) / static_cast<double>(kCycles - 1);
    const double cutoff = 2.5 + 9.0 * std::exp(-5.0 * t);  // in harmonics
    const double gain = 0.75 + 0.25 * std::exp(-4.0 * t);
    std::vector<double> harmonics(kHarmonics);
    for (std::size_t h = 1; h <= kHarmonics; ++h) {
      const double ratio = static_cast<double>(h) / cutoff;
      const double lowPass = 1.0 / std::sqrt(1.0 + ratio * ratio * ratio * ratio);
      harmonics[h - 1] = lowPass / static_cast<double>(h);
    }
    harmonics[0] *= 1.4;  // a firmer fundamental
    AppendCycle(wave, kCycle, harmonics, gain);
  }
  return Finish("brio bass pluck", wave, 42, (kCycles - 1) * kCycle, kCycle);
}

// Lead: a pulse wave whose width sweeps slowly (pulse-width modulation) over a loop of
// 128 cycles; the attack is a little brighter and louder than the sustain.
ModSample MakeLead() {
  constexpr std::size_t kCycle = 32;
  constexpr std::size_t kAttackCycles = 24;
  constexpr std::size_t kLoopCycles = 128;
  constexpr std::size_t kHarmonics = kCycle / 2 - 1;
  auto harmonicsFor = [](double width, double brightness) {
    std::vector<double> harmonics(kHarmonics);
    for (std::size_t h = 1; h <= kHarmonics; ++h) {
      const double hd = static_cast<double>(h);
      const double soften = std::exp(-hd / brightness);
      harmonics[h - 1] = std::sin(std::numbers::pi * hd * width) / hd * soften;
    }
    return harmonics;
  };
  std::vector<double> wave;
  for (std::size_t c = 0; c < kAttackCycles; ++c) {
    const double t = static_cast<double>(c) / static_cast<double>(kAttackCycles);
    AppendCycle(wave, kCycle, harmonicsFor(0.30, 9.0 - 3.0 * t), 1.0 - 0.18 * t);
  }
  for (std::size_t c = 0; c < kLoopCycles; ++c) {
    const double sweep = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(c) / kLoopCycles);
    AppendCycle(wave, kCycle, harmonicsFor(0.30 + 0.16 * sweep, 6.0), 0.82);
  }
  return Finish("brio lead pulse", wave, 36, kAttackCycles * kCycle, kLoopCycles * kCycle);
}

// Chord: a two-operator FM tone (modulator at twice the carrier) whose index falls from
// bright to mellow, with a soft decay to a sustained loop; made for arpeggio chords.
ModSample MakeChord() {
  constexpr std::size_t kCycle = 32;
  constexpr std::size_t kCycles = 64;
  std::vector<double> wave;
  for (std::size_t c = 0; c < kCycles; ++c) {
    const double t = static_cast<double>(c) / static_cast<double>(kCycles - 1);
    const double index = 0.5 + 1.6 * std::exp(-4.0 * t);
    const double gain = 0.6 + 0.4 * std::exp(-3.0 * t);
    for (std::size_t n = 0; n < kCycle; ++n) {
      const double phase = kTwoPi * static_cast<double>(n) / kCycle;
      wave.push_back(gain * std::sin(phase + index * std::sin(2.0 * phase)));
    }
  }
  return Finish("brio chord fm", wave, 26, (kCycles - 1) * kCycle, kCycle);
}

// Kick: a sine whose pitch drops fast from a click to a low thump, lightly saturated.
ModSample MakeKick() {
  const auto length = static_cast<std::size_t>(0.30 * kDrumRateHz);
  std::vector<double> wave;
  double phase = 0.0;
  for (std::size_t n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) / kDrumRateHz;
    const double frequency = 48.0 + 130.0 * std::exp(-t / 0.028);
    phase += kTwoPi * frequency / kDrumRateHz;
    const double envelope = std::exp(-t / 0.11) * std::min(1.0, t / 0.0015 + 0.2);
    wave.push_back(std::tanh(1.8 * envelope * std::sin(phase)));
  }
  return Finish("brio kick", wave, 64, 0, 0);
}

// Snare: a short tuned body under high-passed noise with a longer tail.
ModSample MakeSnare() {
  const auto length = static_cast<std::size_t>(0.22 * kDrumRateHz);
  Noise noise(0x5A4E3001u);
  HighPass highPass(1200.0, kDrumRateHz);
  std::vector<double> wave;
  double phase = 0.0;
  for (std::size_t n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) / kDrumRateHz;
    phase += kTwoPi * (175.0 + 60.0 * std::exp(-t / 0.02)) / kDrumRateHz;
    const double body = 0.55 * std::exp(-t / 0.045) * std::sin(phase);
    const double hiss = 0.8 * std::exp(-t / 0.065) * highPass.Step(noise.Next());
    wave.push_back(body + hiss);
  }
  return Finish("brio snare", wave, 52, 0, 0);
}

namespace {

// Hi-hat: high-passed noise mixed with a cluster of detuned square waves for a metallic ring.
std::vector<double> HatWave(double seconds, double decay, std::uint32_t seed) {
  static constexpr double kRing[] = {317.0, 446.0, 551.0, 743.0, 1091.0, 1452.0};
  const auto length = static_cast<std::size_t>(seconds * kDrumRateHz);
  Noise noise(seed);
  HighPass first(5000.0, kDrumRateHz);
  HighPass second(5000.0, kDrumRateHz);
  std::vector<double> wave;
  for (std::size_t n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) / kDrumRateHz;
    double ring = 0.0;
    for (double f : kRing) ring += std::sin(kTwoPi * f * 4.0 * t) >= 0.0 ? 1.0 : -1.0;
    const double source = noise.Next() + 0.12 * ring;
    const double envelope = std::exp(-t / decay) * std::min(1.0, t / 0.001);
    wave.push_back(envelope * second.Step(first.Step(source)));
  }
  return wave;
}

}  // namespace

ModSample MakeClosedHat() {
  return Finish("brio hat closed", HatWave(0.07, 0.018, 0x4A7C0001u), 30, 0, 0);
}

ModSample MakeOpenHat() {
  return Finish("brio hat open", HatWave(0.32, 0.10, 0x4A7C0002u), 26, 0, 0);
}

std::vector<ModSample> MakeInstruments() {
  return {MakeBass(),  MakeLead(),      MakeChord(),  MakeKick(),
          MakeSnare(), MakeClosedHat(), MakeOpenHat()};
}

}  // namespace demopack::tune

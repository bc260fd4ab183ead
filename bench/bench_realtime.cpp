// Real-time headless runs: what a `--realtime` run without a window costs the host.
// A show-like program (a full-screen pattern redrawn and a palette rotated every
// frame, then a wait for the next frame) runs 700 frames paced in real time by the
// card's sound on the SDL audio device (host/real_time_pacer.h). Reported: process CPU time
// over wall time (all threads, in percent of one core) and the spread of the host
// times between frame events. SDL_AUDIODRIVER defaults to "dummy" here, which pulls
// in real time like a sound card.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bench/bench_tone.h"
#include "driver/virtual_gus.h"
#include "host/audio_out.h"
#include "host/real_time_pacer.h"
#include "machine/machine.h"
#include "screen/screen.h"

namespace demopack {
namespace {

constexpr int kFrames = 700;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

using bench::Tone;

// One frame of the show: a moving pattern over the whole screen, a rotated palette.
void DrawFrame(Machine& m, int frame) {
  auto fb = m.memory().View(vga::kFrameBase, vga::kFrameBytes);
  for (int y = 0; y < vga::kHeight; ++y) {
    for (int x = 0; x < vga::kWidth; ++x) {
      fb[static_cast<std::size_t>(y * vga::kWidth + x)] =
          static_cast<std::uint8_t>((x * y + frame * 3) >> 4);
    }
  }
  m.Out(vga::kDacWriteIndexPort, 0);
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>((i + frame) & 63);
    m.Out(vga::kDacDataPort, level);
    m.Out(vga::kDacDataPort, static_cast<std::uint8_t>(63 - level));
    m.Out(vga::kDacDataPort, static_cast<std::uint8_t>(level / 2));
  }
}

void WaitNextFrame(Machine& m) {
  m.AdvanceTo(vga::NextRetraceStart(m.clock().Now() + 1) + 1);
}

void BM_RealtimeHeadlessShow(benchmark::State& state) {
  if (SDL_getenv("SDL_AUDIODRIVER") == nullptr) SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (auto _ : state) {
    Machine machine;
    driver::VirtualGus card(machine, 0x220);
    Tone tone;
    const auto voice = card.AddVoiceSource(&tone);
    host::AudioOut audio(card, host::AudioOptions{.mute = state.range(0) == 0, .deferred_start = true});
    host::RealTimePacer pacer(machine, &audio);
    std::vector<double> frame_times;
    frame_times.reserve(kFrames + 8);
    const auto observer = machine.AddFrameObserver([&](const FrameEvent&) {
      frame_times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
    });

    const double cpu_start = ProcessCpuSeconds();
    const auto wall_start = std::chrono::steady_clock::now();
    screen::SetMode13h(machine);
    for (int f = 0; f < kFrames; ++f) {
      DrawFrame(machine, f);
      WaitNextFrame(machine);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu = ProcessCpuSeconds() - cpu_start;

    std::vector<double> periods;
    for (std::size_t i = 1; i < frame_times.size(); ++i) {
      periods.push_back((frame_times[i] - frame_times[i - 1]) * 1e3);
    }
    double mean = 0, squares = 0;
    for (double p : periods) mean += p;
    mean /= static_cast<double>(periods.size());
    for (double p : periods) squares += (p - mean) * (p - mean);
    const auto [min_p, max_p] = std::minmax_element(periods.begin(), periods.end());
    state.counters["cpu_percent"] = 100 * cpu / wall;
    state.counters["wall_s"] = wall;
    state.counters["frames"] = static_cast<double>(frame_times.size());
    state.counters["period_mean_ms"] = mean;
    state.counters["period_sd_ms"] = std::sqrt(squares / static_cast<double>(periods.size()));
    state.counters["period_min_ms"] = *min_p;
    state.counters["period_max_ms"] = *max_p;
    state.counters["audio_played_s"] = static_cast<double>(audio.frames_played()) / 48000.0;
  }
}
// Argument: 1 with the sound device, 0 muted.
BENCHMARK(BM_RealtimeHeadlessShow)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// The pacer following a device that keeps its own pace: SDL's disk driver (writing to
// /dev/null) with SDL_DISKAUDIODELAY of the argument in ms against 21.3 ms of sound a
// pull (25: about 0.85 x the machine's pace, 18: about 1.15 x), for a minute of
// machine time. Reported: where the device's sound stands against the picture at the
// frame events (in ms: the mean over the last second, the largest one-second mean and
// the largest at any frame after the first second), the device's pace against the
// host's, and the spread of the host times between frame events.
void BM_RealtimeFollowsDiskDevice(benchmark::State& state) {
  constexpr int kMinuteFrames = 4206;  // 60.01 s
  SDL_setenv("SDL_AUDIODRIVER", "disk", 1);
  SDL_setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  SDL_setenv("SDL_DISKAUDIODELAY", std::to_string(state.range(0)).c_str(), 1);
  for (auto _ : state) {
    Machine machine;
    driver::VirtualGus card(machine, 0x220);
    Tone tone;
    const auto voice = card.AddVoiceSource(&tone);
    host::AudioOut audio(card, host::AudioOptions{.deferred_start = true});
    host::RealTimePacer pacer(machine, &audio);
    if (!audio.audible()) {
      state.SkipWithError("no disk audio device");
      break;
    }
    std::vector<double> frame_times;
    std::vector<double> apart_ms;
    frame_times.reserve(kMinuteFrames + 8);
    apart_ms.reserve(kMinuteFrames + 8);
    const auto observer = machine.AddFrameObserver([&](const FrameEvent& event) {
      frame_times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
      const auto device = pacer.Heard();
      apart_ms.push_back(device ? (static_cast<double>(*device) - static_cast<double>(event.at)) *
                                      1e3 / timing::kDotClockHz
                                : 0.0);
    });
    const auto wall_start = std::chrono::steady_clock::now();
    screen::SetMode13h(machine);
    for (int f = 0; f < kMinuteFrames; ++f) WaitNextFrame(machine);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    std::vector<double> periods;
    for (std::size_t i = 1; i < frame_times.size(); ++i) {
      periods.push_back((frame_times[i] - frame_times[i - 1]) * 1e3);
    }
    double mean = 0, squares = 0;
    for (double p : periods) mean += p;
    mean /= static_cast<double>(periods.size());
    for (double p : periods) squares += (p - mean) * (p - mean);
    const auto [min_p, max_p] = std::minmax_element(periods.begin(), periods.end());
    constexpr std::size_t kSecond = 70;
    double worst_frame = 0, worst_second = 0, last_second = 0;
    for (std::size_t start = kSecond; start + kSecond <= apart_ms.size(); start += kSecond) {
      double sum = 0;
      for (std::size_t i = start; i < start + kSecond; ++i) {
        sum += apart_ms[i];
        worst_frame = std::max(worst_frame, std::abs(apart_ms[i]));
      }
      last_second = sum / kSecond;
      worst_second = std::max(worst_second, std::abs(last_second));
    }
    state.counters["wall_s"] = wall;
    state.counters["device_pace"] =
        static_cast<double>(audio.frames_played()) / 48000.0 / wall;
    state.counters["apart_last_s_ms"] = last_second;
    state.counters["apart_worst_s_ms"] = worst_second;
    state.counters["apart_worst_frame_ms"] = worst_frame;
    state.counters["period_mean_ms"] = mean;
    state.counters["period_sd_ms"] = std::sqrt(squares / static_cast<double>(periods.size()));
    state.counters["period_min_ms"] = *min_p;
    state.counters["period_max_ms"] = *max_p;
  }
}
BENCHMARK(BM_RealtimeFollowsDiskDevice)->Arg(25)->Arg(18)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace demopack

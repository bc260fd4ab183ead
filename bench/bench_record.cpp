// `demopack record` speed: a show-like run on virtual time (a pattern redrawn and the
// palette rotated every frame, a tone on the card) recorded at 1600x1200 with sound,
// from the first frame event to the finished file. "realtime" is machine seconds
// recorded per wall second; the argument is the encoder's thread count (0: the
// default), the name the libx264 preset.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "bench/bench_tone.h"
#include "driver/virtual_gus.h"
#include "host/recorder.h"
#include "machine/machine.h"
#include "screen/screen.h"

namespace demopack {
namespace {

constexpr int kFrames = 350;

using bench::Tone;

void DrawFrame(Machine& m, int frame) {
  auto fb = m.memory().View(vga::kFrameBase, vga::kFrameBytes);
  for (int y = 0; y < vga::kHeight; ++y) {
    for (int x = 0; x < vga::kWidth; ++x) {
      fb[static_cast<std::size_t>(y * vga::kWidth + x)] =
          static_cast<std::uint8_t>(((x - 160) * (y - 100) / (frame % 128 + 1)) & 0x1F);
    }
  }
  for (int i = 0; i < 32; ++i) {
    const auto level = static_cast<std::uint8_t>((i * 2 + frame) & 63);
    m.dac().entry(static_cast<std::uint8_t>(i)) = DacEntry{level, level, level};
  }
}

void BM_Record1600x1200WithSound(benchmark::State& state, const char* preset) {
  const auto path = std::filesystem::temp_directory_path() / "demopack_bench_frontend_record.mp4";
  for (auto _ : state) {
    Machine machine;
    driver::VirtualGus card(machine, 0x220);
    Tone tone;
    const auto voice = card.AddVoiceSource(&tone);
    VideoOptions options;
    options.threads = static_cast<int>(state.range(0));
    options.preset = preset;
    host::Recorder recorder(path.string(), options);
    recorder.Attach(machine);
    recorder.Attach(card);
    screen::SetMode13h(machine);
    for (int f = 0; f < kFrames; ++f) {
      DrawFrame(machine, f);
      machine.AdvanceTo(vga::NextRetraceStart(machine.clock().Now() + 1) + 1);
    }
    recorder.Finish();
    state.counters["frames"] = static_cast<double>(recorder.frames_written());
  }
  std::filesystem::remove(path);
  const double machine_seconds =
      static_cast<double>(state.iterations()) * kFrames * 1796.0 / 125875.0;
  state.counters["realtime"] = benchmark::Counter(machine_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Record1600x1200WithSound, veryfast, "veryfast")
    ->Arg(2)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Record1600x1200WithSound, ultrafast, "ultrafast")
    ->Arg(2)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace demopack

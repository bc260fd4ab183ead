// Rendering speed of the tune player, as a multiple of real time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/tune_player.h"
#include "testing/mod_builder.h"

namespace demopack::driver {
namespace {

// Four channels busy all the time: a note on every channel every four rows over two patterns,
// two looping samples, at the usual speed 6 / 125 BPM.
std::vector<std::uint8_t> BusyTune() {
  using test::ModCell;
  test::ModBuilder tune;
  const std::uint8_t bass = tune.AddSample({test::SquareWave(512, 64, 90), 64, true});
  const std::uint8_t lead = tune.AddSample({test::SquareWave(256, 16, 50), 40, true});
  const std::uint16_t periods[] = {test::kPeriodC, test::kPeriodE, test::kPeriodG, 214};
  for (std::size_t pattern = 0; pattern < 2; ++pattern) {
    for (std::size_t row = 0; row < test::kModRows; row += 4) {
      for (std::size_t channel = 0; channel < 4; ++channel) {
        const std::uint16_t period = periods[(row / 4 + channel + pattern) % 4];
        tune.SetCell(pattern, row, channel, ModCell{channel % 2 ? lead : bass, period, 0, 0});
      }
    }
  }
  tune.SetOrders({0, 1});
  return tune.Build();
}

void RenderTune(benchmark::State& state, int interpolation) {
  TunePlayer player;
  player.SetInterpolation(interpolation);
  player.SetChannelPan(0, {3});
  player.SetChannelPan(3, {12});
  if (!player.Load(BusyTune()).ok()) {
    state.SkipWithError("synthetic tune did not load");
    return;
  }
  player.Start();
  // Ten seconds of audio per iteration, pulled in blocks of 1024 frames as a card would.
  constexpr std::size_t kBlockFrames = 1024;
  constexpr std::size_t kSeconds = 10;
  constexpr std::size_t kBlocks = kSeconds * TunePlayer::kSampleRate / kBlockFrames;
  std::vector<std::int16_t> block(2 * kBlockFrames);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      player.Render(block);
      benchmark::DoNotOptimize(block.data());
    }
  }
  const double audio_seconds =
      static_cast<double>(kBlocks * kBlockFrames) / TunePlayer::kSampleRate;
  state.counters["x_realtime"] = benchmark::Counter(
      audio_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(RenderTune, library_default, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderTune, no_interpolation, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderTune, windowed_sinc, 8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace demopack::driver

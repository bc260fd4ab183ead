// A whole headless GLOWTYPE run, from the mode set to the DOS exit, on a fresh machine
// with nothing watching the frames. "x_realtime" is how many times faster than the
// display the run goes: 3,036 frames at 125875/1796 Hz (about 43.3 s) per wall-clock
// second of the run.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "dos/program.h"
#include "machine/machine.h"
#include "shows/shows.h"

namespace demopack::shows {
namespace {

constexpr double kGlowtypeFrames = 3036.0;
constexpr double kDisplaySeconds =
    kGlowtypeFrames * timing::kFrameRateDen / static_cast<double>(timing::kFrameRateNum);

void BM_GlowtypeWholeRun(benchmark::State& state) {
  const auto glowtype = MakeGlowtype();
  for (auto _ : state) {
    Machine machine;
    int code = -1;
    try {
      glowtype->Main(machine, 0x0800);
    } catch (const ProgramExit& exit) {
      code = exit.code;
    }
    if (code != 0 || machine.frames_started() != 3036) {
      state.SkipWithError("GLOWTYPE did not run its 3,036 frames to a clean exit");
      break;
    }
    benchmark::DoNotOptimize(machine.dac().entries().data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kDisplaySeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames_per_s"] =
      benchmark::Counter(kGlowtypeFrames, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GlowtypeWholeRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace demopack::shows

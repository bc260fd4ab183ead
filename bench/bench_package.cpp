// The whole default package (DEMO.BAT: BRIO with the default tune, RECFILL, GLOWTYPE,
// HYPZOOM, LOGOSHOW and the hold) as `demopack record` makes it: headless on virtual
// time, 1600x1200 H.264 + AAC. "x_realtime" is machine seconds per wall second. Run it
// under `taskset -c 0,1` to see the two-core figure.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/record_command.h"
#include "machine/clock.h"

namespace demopack {
namespace {

void BM_RecordDefaultPackage(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("demopack_bench_package_" + std::to_string(::getpid()) + ".mp4");
  app::RecordOptions options;
  options.output = path.string();
  for (auto _ : state) {
    app::RunRecordCommand(options);
  }
  std::filesystem::remove(path);
  // 4,476 frames: 461 + 3,036 + 700 + 279 of the hold.
  constexpr double kFrames = 4476;
  const double machine_seconds = static_cast<double>(state.iterations()) * kFrames *
                                 timing::kFrameRateDen / timing::kFrameRateNum;
  state.counters["x_realtime"] = benchmark::Counter(machine_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordDefaultPackage)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace demopack

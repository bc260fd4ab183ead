// Seeks in the whole package as the window makes them (package/seek.h), its kept
// checkpoints built: for frames spread over the package (every `stride`-th one and the
// frame just before each checkpoint, the farthest from one), how long a seek takes
// until the run stands before its frame. Reports the median and the worst, in
// milliseconds; rebuilding the checkpoint a seek took is not counted.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "package/seek.h"

namespace demopack::package {
namespace {

void BM_SeekOverThePackage(benchmark::State& state) {
  const auto stride = static_cast<std::uint64_t>(state.range(0));
  Seeker seeker({});
  const auto frames = seeker.frames();
  std::vector<std::uint64_t> targets;
  for (std::uint64_t frame = 1; frame <= frames; frame += stride) targets.push_back(frame);
  for (std::uint64_t frame = Checkpoints::kSpacing; frame <= frames; frame += Checkpoints::kSpacing) {
    targets.push_back(frame);  // the frame after the checkpoint's: the farthest from one before
  }
  targets.push_back(frames);
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (const auto frame : targets) {
      state.PauseTiming();
      while (seeker.Work(1000)) {
      }
      state.ResumeTiming();
      const auto began = std::chrono::steady_clock::now();
      auto sought = seeker.Seek(frame);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
      state.PauseTiming();
      if (sought->frame() != frame) {
        state.SkipWithError("a seek stood before another frame");
        return;
      }
      sought.reset();
      state.ResumeTiming();
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["seeks"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_SeekOverThePackage)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace demopack::package

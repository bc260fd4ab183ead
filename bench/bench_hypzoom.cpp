// HYPZOOM's frame render (RenderFrame with the kernel it picks, labelled with its name,
// and each kernel the processor runs) against a plain per-pixel division and against a
// bare copy of the same number of bytes (the floor for any render of this field). The
// figure that matters is BM_RenderFrame over BM_CopyFloor, both from one run; on a
// shared machine interleave the repetitions so that both sides see the same load:
//   taskset -c 5 build/release/bench/bench_hypzoom --benchmark_repetitions=10
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//   (one command line)

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "hypzoom/render.h"
#include "testing/reference_render.h"

namespace demopack::hypzoom {
namespace {

struct FrameFixture {
  ProductTable table = BuildProductTable();
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(vga::kFrameBytes, 0);
  FrameBytes frame() { return FrameBytes{bytes.data(), vga::kFrameBytes}; }
};

// Walks the divisor through its cycle so every frame measures a different k.
template <typename Render>
void RunFrames(benchmark::State& state, Render render) {
  FrameFixture f;
  ZoomState zoom;
  for (auto _ : state) {
    render(f.table, zoom.divisor, f.frame());
    benchmark::DoNotOptimize(f.bytes.data());
    benchmark::ClobberMemory();
    zoom = StepDivisor(zoom);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RenderFrame(benchmark::State& state) {
  state.SetLabel(std::string(KernelName(ChosenKernel())));
  RunFrames(state, &hypzoom::RenderFrame);
}
BENCHMARK(BM_RenderFrame);

// Each kernel the processor runs, by name (BM_RenderKernel/avx2 and so on).
void BM_RenderKernel(benchmark::State& state, RenderKernel kernel) {
  RunFrames(state, [kernel](const ProductTable& table, std::uint16_t k, FrameBytes frame) {
    RenderFrameWith(kernel, table, k, frame);
  });
}
const bool kKernelBenchmarks = [] {
  for (const RenderKernel kernel : RunnableKernels()) {
    benchmark::RegisterBenchmark(("BM_RenderKernel/" + std::string(KernelName(kernel))).c_str(),
                                 BM_RenderKernel, kernel);
  }
  return true;
}();

void BM_ReferenceRender(benchmark::State& state) {
  RunFrames(state, &reference::RenderFrame);
}
BENCHMARK(BM_ReferenceRender);

// The bytes a frame must write, with nothing computed: 16,000 field bytes, that is the
// upper field's 50 rows of 160 from a ready-made source, then the same 8,000 bytes
// copied into the lower field row by row as the render does.
void BM_CopyFloor(benchmark::State& state) {
  FrameFixture f;
  std::array<std::uint8_t, 50 * 160> source{};
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  for (auto _ : state) {
    std::uint8_t* fb = f.bytes.data();
    for (int j = 0; j < field::kTableRows; ++j) {
      std::memcpy(fb + (field::kTopRow + j) * vga::kWidth + field::kLeftColumn,
                  source.data() + j * field::kWidth, field::kWidth);
    }
    for (int j = 0; j < field::kTableRows; ++j) {
      std::memcpy(fb + (field::kBottomRow - j) * vga::kWidth + field::kLeftColumn,
                  fb + (field::kTopRow + j) * vga::kWidth + field::kLeftColumn, field::kWidth);
    }
    benchmark::DoNotOptimize(f.bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyFloor);

}  // namespace
}  // namespace demopack::hypzoom

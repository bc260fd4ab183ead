// libx264 settings for this content, all in one run: every frame the whole default
// package shows, encoded at 1600x1200 4:2:0 through VideoEncoder (the recorder's own
// conversion, threads and key frames; no sound) with each preset, tune and crf, then
// decoded and compared with the exact pictures the encoder was given (the converter's
// output for each frame, what a lossless encoding of them decodes to).
//
// Counters: "MB" the file, "cpu_s" the process's CPU seconds for the encode (all
// threads), "psnr_db" from the mean squared error over every sample of all three planes
// and frames (the weighting of FFmpeg's psnr filter's average), "ssim" the mean SSIM of
// 8x8 windows on a 4-pixel grid over the three planes weighted by their sizes (as
// x264's and FFmpeg's ssim compute it). The time is the encode's wall time; the
// quality figures are measured after it, outside the time.
//
// Run it alone on an idle machine, all settings in one process:
//   bench_encoder_settings --benchmark_enable_random_interleaving=true

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session.h"
#include "bench/package_frames.h"
#include "bench/picture_quality.h"
#include "display/closing_frame.h"
#include "display/display_image.h"
#include "host/av_handles.h"
#include "host/palette_yuv.h"
#include "host/video_encoder.h"
#include "machine/clock.h"

namespace demopack {
namespace {

using bench::CpuSeconds;
using bench::PackageFrames;
using bench::Quality;
using bench::Score;

void BM_Package(benchmark::State& state, const char* preset, const char* tune, int crf) {
  const auto& frames = PackageFrames();
  const auto path = std::filesystem::temp_directory_path() /
                    ("demopack_bench_settings_" + std::to_string(::getpid()) + ".mp4");
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_before = CpuSeconds();
    VideoOptions options;
    options.audio = false;
    options.preset = preset;
    options.tune = tune;
    options.quality = crf;
    VideoEncoder encoder(path.string(), options);
    for (const auto& frame : frames) encoder.AddFrame(frame->image());
    encoder.Finish();
    cpu += CpuSeconds() - cpu_before;
  }
  const Quality quality = Score(path, frames);
  if (quality.frames != static_cast<int>(frames.size())) state.SkipWithError("frames lost");
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["psnr_db"] = quality.psnr_db;
  state.counters["ssim"] = quality.ssim;
  std::filesystem::remove(path);
}

void Settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Package, ultrafast_crf18, "ultrafast", "", 18)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Package, ultrafast_animation_crf18, "ultrafast", "animation", 18)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Package, ultrafast_crf12, "ultrafast", "", 12)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Package, superfast_crf18, "superfast", "", 18)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Package, superfast_animation_crf18, "superfast", "animation", 18)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Package, veryfast_crf18, "veryfast", "", 18)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Package, veryfast_crf12, "veryfast", "", 12)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Package, veryfast_animation_crf18, "veryfast", "animation", 18)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Package, faster_animation_crf18, "faster", "animation", 18)->Apply(Settings);

}  // namespace
}  // namespace demopack

// Recording speed: two seconds of moving 320x200 frames with sound, encoded to a
// 1600x1200 MP4, including the flush at the end. "realtime" is how many times faster
// than the VGA's 70.086 frames a second the recording runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <span>
#include <vector>

#include "host/palette_yuv.h"
#include "host/video_encoder.h"

namespace demopack {
namespace {

constexpr int kFrames = 140;
constexpr std::size_t kAudioPerFrame = 685;  // about 48,000 / 70.086

// Diagonal bands that scroll, with a palette that cycles, so every frame differs.
void DrawFrame(int n, std::vector<std::uint8_t>& pixels, Dac& palette) {
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      pixels[std::size_t(y) * 320 + x] = static_cast<std::uint8_t>((x + y * 2 + n * 3) / 4);
    }
  }
  for (int i = 0; i < 256; ++i) {
    const auto v = [&](double phase) {
      return static_cast<std::uint8_t>(31.5 + 31.5 * std::sin((i + n) * 0.05 + phase));
    };
    palette[std::size_t(i)] = {v(0), v(2), v(4)};
  }
}

// Records kFrames of DrawFrame's bands, each with `sound`, through a VideoEncoder.
void EncodeFrames(const std::filesystem::path& path, const VideoOptions& options,
                  std::vector<std::uint8_t>& pixels, std::span<const std::int16_t> sound) {
  VideoEncoder encoder(path.string(), options);
  IndexedImage image{320, 200, pixels, {}};
  for (int n = 0; n < kFrames; ++n) {
    DrawFrame(n, pixels, image.palette);
    encoder.AddFrame(image);
    encoder.AddAudio(sound);
  }
  encoder.Finish();
}

void BM_Record1600x1200(benchmark::State& state, const char* encoder_name, const char* preset) {
  const auto path = std::filesystem::temp_directory_path() / "demopack_bench_record.mp4";
  std::vector<std::uint8_t> pixels(320 * 200);
  std::vector<std::int16_t> sound(kAudioPerFrame * 2);
  for (std::size_t i = 0; i < kAudioPerFrame; ++i) {
    const auto s = static_cast<std::int16_t>(
        12'000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 48e3));
    sound[i * 2] = sound[i * 2 + 1] = s;
  }
  for (auto _ : state) {
    VideoOptions options;
    options.threads = static_cast<int>(state.range(0));
    options.video_encoder = encoder_name;
    options.preset = preset;
    EncodeFrames(path, options, pixels, sound);
  }
  std::filesystem::remove(path);
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["realtime"] =
      benchmark::Counter(frames * kVgaFrameRateDen / kVgaFrameRateNum, benchmark::Counter::kIsRate);
}

// The palette-to-YUV conversion of one 320x200 frame to 1600x1200 4:2:0: drawn afresh
// (argument 0), or over the picture of the frame before it when one source row changes
// (argument 1), as the recorder draws mostly still scenes.
void BM_ConvertFrame(benchmark::State& state) {
  std::vector<std::uint8_t> pixels(320 * 200);
  Dac palette{};
  DrawFrame(0, pixels, palette);
  const int width = 1600, height = 1200;
  std::vector<std::uint8_t> y(std::size_t(width) * height), u(y.size() / 4), v(y.size() / 4);
  YuvPlanes planes;
  planes.data = {y.data(), u.data(), v.data()};
  planes.stride = {width, width / 2, width / 2};
  planes.width = width;
  planes.height = height;
  PaletteToYuv converter;
  YuvPictureMemory memory;
  const bool incremental = state.range(0) == 1;
  int n = 0;
  for (auto _ : state) {
    ++n;
    const auto row = static_cast<std::size_t>((n * 10) % 200);
    for (std::size_t x = 0; x < 320; ++x) pixels[row * 320 + x] = static_cast<std::uint8_t>(n + x);
    converter.Convert(IndexedImage{320, 200, pixels, palette}, planes, ChromaLayout::k420,
                      incremental ? &memory : nullptr);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_ConvertFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The lossless recording's drawing of one 320x200 frame as packed RGB at its own size.
void BM_DrawBgr0(benchmark::State& state) {
  std::vector<std::uint8_t> pixels(320 * 200);
  Dac palette{};
  DrawFrame(0, pixels, palette);
  std::vector<std::uint8_t> rgb(320 * 200 * 4);
  for (auto _ : state) {
    DrawBgr0(IndexedImage{320, 200, pixels, palette}, rgb.data(), 320 * 4, 320, 200);
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_DrawBgr0)->Unit(benchmark::kMicrosecond);

// The same two seconds recorded losslessly: 320x200 RGB with FLAC, in Matroska.
void BM_RecordLossless(benchmark::State& state, const char* encoder_name) {
  const auto path = std::filesystem::temp_directory_path() / "demopack_bench_lossless.mkv";
  std::vector<std::uint8_t> pixels(320 * 200);
  std::vector<std::int16_t> sound(kAudioPerFrame * 2, 0);
  for (auto _ : state) {
    VideoOptions options;
    options.width = 320;
    options.height = 200;
    options.lossless = true;
    options.video_encoder = encoder_name;
    EncodeFrames(path, options, pixels, sound);
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_RecordLossless, libx264rgb, "libx264rgb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecordLossless, ffv1, "ffv1")->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: encoder threads.
BENCHMARK_CAPTURE(BM_Record1600x1200, libx264_veryfast, "libx264", "veryfast")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Record1600x1200, libx264_superfast, "libx264", "superfast")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Record1600x1200, libx264_ultrafast, "libx264", "ultrafast")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Record1600x1200, mpeg4, "mpeg4", "")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace demopack

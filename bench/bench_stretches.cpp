// The whole default package recorded as `demopack record` records it (the counting run,
// the recording run with its sound, the finished file), by one encoder and in 2, 4 and 8
// stretches side by side, as WebM, MP4 and lossless NUT; and FFmpeg's own `ffmpeg` tool
// given the same frames (converted as the recorder converts them, through a pipe) and
// the same sound (a WAV of the run) with the same settings. All in one process, so
// that a ratio compares runs on the same machine under the same load.
//
// Counters: "MB" the file; "size_vs_one" its size over one encoder's (measured first
// in the same run); "psnr_db" (lossy) from the mean squared error of every decoded
// frame against the exact picture it shows; "cpu_s" the CPU time of the whole process
// (the tool's own with it) over the wall time's.
//
//   bench_stretches --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/record_command.h"
#include "app/session.h"
#include "bench/package_frames.h"
#include "bench/picture_quality.h"
#include "display/display_image.h"
#include "host/av_handles.h"
#include "host/palette_yuv.h"

namespace demopack {
namespace {

namespace fs = std::filesystem;

fs::path Scratch(const std::string& name) {
  return fs::temp_directory_path() / ("demopack_bench_stretches_" + std::to_string(::getpid()) + "_" + name);
}

// The CPU time of this process and of the children it waited for.
double ProcessCpuSeconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

struct Format {
  const char* name;  // the file's
  bool lossless;
  const char* tool_input;  // the frames as the tool reads them
  const char* tool_codecs;
};

const Format kWebm{"demo.webm", false, "-pix_fmt yuv420p -s 1600x1200",
                   "-c:v libvpx-vp9 -crf 24 -b:v 0 -deadline realtime -cpu-used 8 -row-mt 1 "
                   "-lag-in-frames 0 -threads 4 -g 140 -c:a libopus -b:a 192k"};
const Format kMp4{"demo.mp4", false, "-pix_fmt yuv420p -s 1600x1200",
                  "-c:v libx264 -preset ultrafast -crf 18 -threads 4 -g 140 -c:a aac -b:a 192k "
                  "-aac_ms 0 -movflags +faststart"};
const Format kLossless{"demo.nut", true, "-pix_fmt bgr0 -s 320x200",
                       "-c:v libx264rgb -preset medium -qp 0 -threads 4 -g 140 -c:a flac"};

std::map<std::string, double>& OneEncodersSize() {
  static std::map<std::string, double> sizes;
  return sizes;
}

// `one_encoder`: this is the file the others' sizes are compared with.
void Report(benchmark::State& state, const Format& format, const fs::path& path, double cpu,
            bool one_encoder) {
  const double bytes = static_cast<double>(fs::file_size(path));
  state.counters["MB"] = bytes / 1e6;
  auto& one = OneEncodersSize()[format.name];
  if (one_encoder) one = bytes;
  if (one > 0) state.counters["size_vs_one"] = bytes / one;
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  if (!format.lossless) {
    const auto quality = bench::Score(path, bench::PackageFrames());
    if (quality.frames != static_cast<int>(bench::PackageFrames().size())) {
      state.SkipWithError("frames lost");
    }
    state.counters["psnr_db"] = quality.psnr_db;
  }
  fs::remove(path);
}

// `demopack record NAME --jobs N --threads T` (the arguments).
void BM_Record(benchmark::State& state, const Format& format) {
  bench::PackageFrames();  // for the scoring, made before the clock starts
  const auto path = Scratch(format.name);
  app::RecordOptions options;
  options.output = path.string();
  options.lossless = format.lossless;
  options.jobs = static_cast<int>(state.range(0));
  options.threads = static_cast<int>(state.range(1));
  options.run.force = true;
  double cpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    if (app::RunRecordCommand(options) != 0) state.SkipWithError("the recording failed");
    cpu += ProcessCpuSeconds() - before;
  }
  Report(state, format, path, cpu, options.jobs == 1);
}

// The package's sound, as `--wav` writes it.
const fs::path& PackageSound() {
  static const fs::path path = [] {
    auto wav = Scratch("sound.wav");
    app::RunOptions options;
    options.headless = true;
    options.mute = true;
    options.force = true;
    options.wav_path = wav.string();
    options.console_out = [](std::string_view) {};
    app::Session session(options);
    session.RunCommands();
    session.Finish();
    return wav;
  }();
  return path;
}

// FFmpeg's own tool on the same frames and sound with the same settings.
void BM_FfmpegTool(benchmark::State& state, const Format& format) {
  const auto& frames = bench::PackageFrames();
  const auto& sound = PackageSound();
  const auto path = Scratch(std::string("tool-") + format.name);
  const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo " +
                              std::string(format.tool_input) + " -framerate 125875/1796 -i pipe:0 -i '" +
                              sound.string() + "' " + format.tool_codecs + " '" + path.string() + "'";
  host::av::FramePtr picture(av_frame_alloc());
  picture->format = format.lossless ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
  picture->width = format.lossless ? 320 : bench::kWidth;
  picture->height = format.lossless ? 200 : bench::kHeight;
  if (av_frame_get_buffer(picture.get(), 1) < 0) {
    state.SkipWithError("no picture");
    return;
  }
  PaletteToYuv converter;
  YuvPictureMemory memory;
  double cpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    std::FILE* tool = ::popen(command.c_str(), "w");
    if (tool == nullptr) {
      state.SkipWithError("ffmpeg cannot be run (scripts/install-deps.sh bench installs it)");
      return;
    }
    for (const auto& frame : frames) {
      if (format.lossless) {
        DrawBgr0(frame->image(), picture->data[0], picture->linesize[0], 320, 200);
        std::fwrite(picture->data[0], 1, 320u * 200u * 4u, tool);
        continue;
      }
      converter.Convert(frame->image(), host::av::PlanesOf(*picture), ChromaLayout::k420, &memory);
      for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? bench::kWidth : bench::kWidth / 2;
        const int height = plane == 0 ? bench::kHeight : bench::kHeight / 2;
        for (int y = 0; y < height; ++y) {
          std::fwrite(picture->data[plane] + static_cast<std::ptrdiff_t>(y) * picture->linesize[plane], 1,
                      static_cast<std::size_t>(width), tool);
        }
      }
    }
    const int status = ::pclose(tool);
    if (status != 0) state.SkipWithError("ffmpeg failed (is it installed?)");
    cpu += ProcessCpuSeconds() - before;
  }
  if (fs::exists(path)) Report(state, format, path, cpu, false);
}

// --jobs 1, 2, 4 and 8 with the default threads (0), and 4 and 8 with each stretch's
// encoder given the one encoder's 4 threads.
void Stretches(benchmark::internal::Benchmark* b) {
  b->ArgNames({"jobs", "threads"});
  for (const int jobs : {1, 2, 4, 8}) b->Args({jobs, 0});
  for (const int jobs : {4, 8}) b->Args({jobs, 4});
  b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
}
void Once(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Record, webm, kWebm)->Apply(Stretches);
BENCHMARK_CAPTURE(BM_FfmpegTool, webm, kWebm)->Apply(Once);
BENCHMARK_CAPTURE(BM_Record, mp4, kMp4)->Apply(Stretches);
BENCHMARK_CAPTURE(BM_FfmpegTool, mp4, kMp4)->Apply(Once);
BENCHMARK_CAPTURE(BM_Record, lossless_nut, kLossless)->Apply(Stretches);
BENCHMARK_CAPTURE(BM_FfmpegTool, lossless_nut, kLossless)->Apply(Once);

}  // namespace
}  // namespace demopack

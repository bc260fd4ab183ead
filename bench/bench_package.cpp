// The whole default package (DEMO.BAT: BRIO with the default tune, RECFILL, GLOWTYPE,
// HYPZOOM, LOGOSHOW and the hold) recorded as `demopack record demo.mp4` makes it
// (both passes, 1600x1200 H.264 + AAC, the default threads), side by side with a plain
// libx264 encode of the same frames with the same settings: the frames are drawn and
// converted beforehand (the conversion of each frame is left out of the time), then
// only sent to the encoder and its packets taken (no sound, no file). "x_realtime" is machine seconds per
// wall second, "MB" the file's size. Run it on two cores with `taskset -c 0,1` and on
// all of them, with --benchmark_enable_random_interleaving=true so that the load of a
// shared machine falls on both sides alike.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/record_command.h"
#include "app/session.h"
#include "bench/package_frames.h"
#include "display/display_image.h"
#include "host/av_handles.h"
#include "host/palette_yuv.h"
#include "host/recorder.h"
#include "host/video_encoder.h"
#include "machine/clock.h"

namespace demopack {
namespace {

double MachineSeconds(std::size_t frames) {
  return static_cast<double>(frames) * timing::kFrameRateDen / timing::kFrameRateNum;
}

using bench::PackageFrames;

void BM_RecordPackage(benchmark::State& state, const char* pixel_format) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("demopack_bench_package_" + std::to_string(::getpid()) + ".mp4");
  app::RecordOptions options;
  options.output = path.string();
  options.threads = static_cast<int>(state.range(0));
  options.pixel_format = pixel_format;
  const auto frames = PackageFrames().size();  // before the clock starts
  for (auto _ : state) {
    if (app::RunRecordCommand(options) != 0) state.SkipWithError("the recording failed");
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * MachineSeconds(frames), benchmark::Counter::kIsRate);
}


void Check(int err, const char* what) {
  if (err < 0) throw std::runtime_error(what);
}

// libx264 as the recorder sets it up: 1600x1200 yuv420p at the VGA rate, a key frame
// every 140 frames, preset ultrafast, crf 18, the same thread count and colour tags.
host::av::CodecPtr OpenPlainEncoder(int threads) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) throw std::runtime_error("no libx264");
  host::av::CodecPtr c(avcodec_alloc_context3(codec));
  c->width = 1600;
  c->height = 1200;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->sample_aspect_ratio = {1, 1};
  c->framerate = {kVgaFrameRateNum, kVgaFrameRateDen};
  c->time_base = {kVgaFrameRateDen, kVgaFrameRateNum};
  c->gop_size = 140;
  c->thread_count = threads > 0 ? threads : DefaultEncoderThreads();
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_IEC61966_2_1;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // as for MP4
  Check(av_opt_set(c->priv_data, "preset", "ultrafast", 0), "preset");
  Check(av_opt_set_int(c->priv_data, "crf", 18, 0), "crf");
  Check(avcodec_open2(c.get(), codec, nullptr), "open libx264");
  return c;
}

// Frames converted ahead of each stretch of encoding, with the clock stopped: long
// enough stretches that the encoder threads' work during the stop (the few frames in
// flight) is a small part of the whole.
constexpr std::size_t kBatchFrames = 128;

void BM_PlainLibx264(benchmark::State& state) {
  const auto& frames = PackageFrames();
  std::vector<host::av::FramePtr> batch;
  for (std::size_t i = 0; i < kBatchFrames; ++i) {
    host::av::FramePtr yuv(av_frame_alloc());
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = 1600;
    yuv->height = 1200;
    Check(av_frame_get_buffer(yuv.get(), 0), "frame");
    batch.push_back(std::move(yuv));
  }
  host::av::PacketPtr packet(av_packet_alloc());
  PaletteToYuv converter;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto encoder = OpenPlainEncoder(static_cast<int>(state.range(0)));
    const auto drain = [&] {
      while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
        bytes += packet->size;
        av_packet_unref(packet.get());
      }
    };
    for (std::size_t first = 0; first < frames.size(); first += kBatchFrames) {
      const std::size_t count = std::min(kBatchFrames, frames.size() - first);
      state.PauseTiming();
      for (std::size_t i = 0; i < count; ++i) {
        AVFrame& yuv = *batch[i];
        const std::size_t n = first + i;
        yuv.pts = static_cast<std::int64_t>(n);
        // A repeated frame is the same picture again, as the recorder sends it.
        if (i > 0 && frames[n] == frames[n - 1]) {
          Check(av_frame_copy(&yuv, batch[i - 1].get()), "copy");
          continue;
        }
        Check(av_frame_make_writable(&yuv), "writable");
        YuvPlanes planes;
        for (std::size_t p = 0; p < 3; ++p) {
          planes.data[p] = yuv.data[p];
          planes.stride[p] = yuv.linesize[p];
        }
        planes.width = 1600;
        planes.height = 1200;
        converter.Convert(frames[n]->image(), planes, ChromaLayout::k420);
      }
      state.ResumeTiming();
      for (std::size_t i = 0; i < count; ++i) {
        Check(avcodec_send_frame(encoder.get(), batch[i].get()), "send");
        drain();
      }
    }
    Check(avcodec_send_frame(encoder.get(), nullptr), "flush");
    drain();
  }
  state.counters["frames"] = static_cast<double>(frames.size());
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) distinct += i == 0 || frames[i] != frames[i - 1];
  state.counters["distinct"] = static_cast<double>(distinct);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * MachineSeconds(frames.size()),
                         benchmark::Counter::kIsRate);
}

// Argument: video encoder threads (0: the default).
BENCHMARK_CAPTURE(BM_RecordPackage, yuv420p, "yuv420p")
    ->Arg(0)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RecordPackage, yuv444p, "yuv444p")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_PlainLibx264)
    ->Arg(0)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace demopack

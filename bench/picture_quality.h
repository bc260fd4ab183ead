#pragma once
// How close a recording's frames are to the pictures it was made from, for the encoder
// benchmarks: each decoded frame of a 1600x1200 4:2:0 file against the converter's
// picture of the package frame it shows (what a lossless encoding of the same frames
// decodes to). PSNR from the mean squared error over every sample of the three planes
// and all frames (the weighting of FFmpeg's psnr filter's average); SSIM the mean of
// 8x8 windows on a 4-pixel grid, the three planes weighted by their sizes (as x264 and
// FFmpeg compute it). And the process's CPU time, for the cost of an encode.

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "display/display_image.h"
#include "host/av_handles.h"
#include "host/palette_yuv.h"

namespace demopack::bench {

inline constexpr int kWidth = 1600;
inline constexpr int kHeight = 1200;

inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct PlaneScore {
  double squared_error = 0;
  double samples = 0;
  double ssim_sum = 0;
  double windows = 0;
};

// SSIM of one window from its sums over 64 sample pairs (x264's constants).
inline double WindowSsim(double s1, double s2, double ss, double s12) {
  constexpr double kC1 = .01 * .01 * 255 * 255 * 64;
  constexpr double kC2 = .03 * .03 * 255 * 255 * 64 * 63;
  const double vars = ss * 64 - s1 * s1 - s2 * s2;
  const double covar = s12 * 64 - s1 * s2;
  return (2 * s1 * s2 + kC1) * (2 * covar + kC2) / ((s1 * s1 + s2 * s2 + kC1) * (vars + kC2));
}

// Adds one plane of a decoded frame against its reference to `score`.
inline void ScorePlane(const std::uint8_t* a, int a_stride, const std::uint8_t* b, int b_stride, int width,
                int height, PlaneScore& score) {
  const int blocks_x = width / 4, blocks_y = height / 4;
  struct Sums {
    std::int64_t s1, s2, ss, s12;
  };
  std::vector<Sums> above(static_cast<std::size_t>(blocks_x)), row(static_cast<std::size_t>(blocks_x));
  std::int64_t error = 0;
  for (int by = 0; by < blocks_y; ++by) {
    for (int bx = 0; bx < blocks_x; ++bx) {
      Sums s{0, 0, 0, 0};
      for (int y = by * 4; y < by * 4 + 4; ++y) {
        const std::uint8_t* pa = a + static_cast<std::ptrdiff_t>(y) * a_stride + bx * 4;
        const std::uint8_t* pb = b + static_cast<std::ptrdiff_t>(y) * b_stride + bx * 4;
        for (int x = 0; x < 4; ++x) {
          const int va = pa[x], vb = pb[x];
          s.s1 += va;
          s.s2 += vb;
          s.ss += va * va + vb * vb;
          s.s12 += va * vb;
          error += (va - vb) * (va - vb);
        }
      }
      row[static_cast<std::size_t>(bx)] = s;
    }
    if (by > 0) {
      for (int bx = 0; bx + 1 < blocks_x; ++bx) {
        const auto& p = above[static_cast<std::size_t>(bx)];
        const auto& q = above[static_cast<std::size_t>(bx) + 1];
        const auto& r = row[static_cast<std::size_t>(bx)];
        const auto& t = row[static_cast<std::size_t>(bx) + 1];
        score.ssim_sum += WindowSsim(static_cast<double>(p.s1 + q.s1 + r.s1 + t.s1),
                                     static_cast<double>(p.s2 + q.s2 + r.s2 + t.s2),
                                     static_cast<double>(p.ss + q.ss + r.ss + t.ss),
                                     static_cast<double>(p.s12 + q.s12 + r.s12 + t.s12));
        score.windows += 1;
      }
    }
    std::swap(above, row);
  }
  score.squared_error += static_cast<double>(error);
  score.samples += static_cast<double>(blocks_x) * blocks_y * 16;
}

struct Quality {
  double psnr_db = 0;
  double ssim = 0;
  int frames = 0;
};

// Decodes `path` and scores each frame against the converter's picture of the source.
inline Quality Score(const std::filesystem::path& path,
              const std::vector<std::shared_ptr<const display::DisplayFrame>>& frames) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open");
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
      raw, [](AVFormatContext* f) { avformat_close_input(&f); });
  avformat_find_stream_info(input.get(), nullptr);
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) throw std::runtime_error("no video");
  const auto* par = input->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  host::av::CodecPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), par);
  decoder->thread_count = 4;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) throw std::runtime_error("decoder");

  host::av::FramePtr reference(av_frame_alloc());
  reference->format = AV_PIX_FMT_YUV420P;
  reference->width = kWidth;
  reference->height = kHeight;
  if (av_frame_get_buffer(reference.get(), 0) < 0) throw std::runtime_error("frame");
  PaletteToYuv converter;
  YuvPictureMemory memory;
  std::array<PlaneScore, 3> planes{};
  Quality quality;
  host::av::FramePtr decoded(av_frame_alloc());
  host::av::PacketPtr packet(av_packet_alloc());
  const auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), decoded.get()) == 0) {
      const auto n = static_cast<std::size_t>(quality.frames++);
      if (n < frames.size()) {
        converter.Convert(frames[n]->image(), host::av::PlanesOf(*reference), ChromaLayout::k420,
                          &memory);
        for (int p = 0; p < 3; ++p) {
          const int w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
          ScorePlane(decoded->data[p], decoded->linesize[p], reference->data[p],
                     reference->linesize[p], w, h, planes[static_cast<std::size_t>(p)]);
        }
      }
      av_frame_unref(decoded.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) drain();
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  double error = 0, samples = 0, ssim = 0, weight = 0;
  for (const auto& p : planes) {
    error += p.squared_error;
    samples += p.samples;
    ssim += p.ssim_sum / p.windows * p.samples;
    weight += p.samples;
  }
  quality.psnr_db = error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * samples / error);
  quality.ssim = ssim / weight;
  return quality;
}

}  // namespace demopack::bench

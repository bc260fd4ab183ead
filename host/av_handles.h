#pragma once
// Owning handles for the FFmpeg objects the encoder, its tests and its benchmarks
// allocate (each frees its object the way FFmpeg asks when it goes), and the planes of
// a frame as the palette converter writes them.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "host/palette_yuv.h"

namespace demopack::host::av {

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// The three planes of a YUV frame FFmpeg allocated.
inline YuvPlanes PlanesOf(AVFrame& frame) {
  YuvPlanes planes;
  for (std::size_t i = 0; i < 3; ++i) {
    planes.data[i] = frame.data[i];
    planes.stride[i] = frame.linesize[i];
  }
  planes.width = frame.width;
  planes.height = frame.height;
  return planes;
}

}  // namespace demopack::host::av

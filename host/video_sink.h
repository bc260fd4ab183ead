#pragma once
// What a recording writes its frames and sound into: a video file being encoded.
//
// VideoEncoder (host/video_encoder.h, FFmpeg) is the one there is. The demopack binary
// does not link it: it opens one through the video encoder module (host/video_module.h),
// so that only a command that writes a video loads FFmpeg. The calls and what they throw
// are VideoEncoder's.

#include <cstdint>
#include <span>
#include <string>

#include "display/indexed_image.h"

namespace demopack {

class VideoSink {
 public:
  virtual ~VideoSink() = default;

  virtual void AddFrame(const IndexedImage& image) = 0;
  virtual void AddAudio(std::span<const std::int16_t> interleaved_stereo) = 0;
  virtual void Finish() = 0;

  virtual std::uint64_t frames_written() const = 0;
  virtual std::uint64_t audio_frames_queued() const = 0;
  virtual const std::string& video_encoder_name() const = 0;
  virtual const std::string& audio_encoder_name() const = 0;
  virtual int encoder_threads() const = 0;
};

}  // namespace demopack

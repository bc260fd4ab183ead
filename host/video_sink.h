#pragma once
// What a recording writes its frames and sound into: a video file being encoded.
//
// VideoEncoder (host/video_encoder.h, FFmpeg) is the one there is. The demopack binary
// does not link it: it opens one through the video encoder module (host/video_module.h),
// so that only a command that writes a video loads FFmpeg. The calls and what they throw
// are VideoEncoder's.

#include <cstddef>
#include <cstdint>
#include <memory>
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

  // A recording in stretches (VideoOptions::stretches > 1): this sink encodes the sound
  // and in the end joins the stretches' video into the file; each stretch's frames go to
  // a sink of its own, opened here once per stretch and then used by one thread, whose
  // Finish() ends that stretch. This sink must outlive them. A sink of one encoder
  // throws std::logic_error.
  virtual std::unique_ptr<VideoSink> OpenStretch(std::size_t index) = 0;
  // On a stretch's sink: the frames given so far only warm its encoder up (its rate
  // control then starts from the frames before the stretch, as one encoder's would):
  // they are left out of the file, and the next frame is a key frame, the stretch's
  // first. Without it the stretch begins at its first frame.
  virtual void BeginStretch() = 0;
  // Ends the file with the video of the first `stretches` stretches (each finished) in
  // order, and the sound: all of it when `whole`, otherwise what begins before the
  // video's end (a recording cut short). Finish() is FinishJoined(all, true).
  virtual void FinishJoined(std::size_t stretches, bool whole) = 0;

  virtual std::uint64_t frames_written() const = 0;
  virtual std::uint64_t audio_frames_queued() const = 0;
  virtual const std::string& video_encoder_name() const = 0;
  virtual const std::string& audio_encoder_name() const = 0;
  virtual int encoder_threads() const = 0;
};

}  // namespace demopack

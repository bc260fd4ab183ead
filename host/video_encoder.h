#pragma once
// Recording: indexed frames and 16-bit stereo sound into an MP4 (H.264 + AAC).
//
// Video runs at the VGA's own rate of 125875/1796 Hz (about 70.086 frames a second),
// one output frame per AddFrame, pts counted in frames. One swscale pass (SWS_POINT)
// takes the palette frame to yuv420p at the output size: colour is computed per source
// pixel and sampled at the output positions, so chroma is subsampled on the upscaled
// picture, never on the 320x200 one, and the edges of the big pixels stay sharp.
// Audio is AAC at the chosen rate, pts counted in samples.
//
// Not thread-safe: one thread drives an encoder. FFmpeg logging is set to errors only
// when the first encoder is made.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "host/indexed_image.h"

namespace demopack {

class VideoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The VGA frame rate as a fraction: 25.175 MHz dot clock / (800 dots x 449 lines).
inline constexpr int kVgaFrameRateNum = 125'875;
inline constexpr int kVgaFrameRateDen = 1'796;

struct VideoOptions {
  int width = 1600;  // output size; both must be even (yuv420p)
  int height = 1200;
  bool audio = true;
  int sample_rate = 48'000;  // audio is always stereo
  int audio_bitrate = 192'000;
  int crf = 18;                     // libx264 constant rate factor (lower is better)
  std::string preset = "ultrafast";  // libx264 preset
  int threads = 0;                  // encoder threads; 0 lets FFmpeg choose
  // Video encoder by FFmpeg name; empty picks libx264, or the best one available.
  std::string video_encoder;
};

class VideoEncoder {
 public:
  // Opens the encoders and the file and writes the header. Throws std::invalid_argument
  // for bad options (odd or non-positive sizes, ...) and VideoError with FFmpeg's
  // message for everything the libraries refuse, such as an unwritable path.
  VideoEncoder(const std::string& path, const VideoOptions& options = {});
  // Finishes the file if Finish() was not called and nothing failed; errors are
  // swallowed there.
  ~VideoEncoder();

  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Encodes one frame; the image may have any size and is scaled to the output size.
  void AddFrame(const IndexedImage& image);
  // Queues interleaved stereo samples (any count, even). Throws std::logic_error when
  // the encoder was made without audio.
  void AddAudio(std::span<const std::int16_t> interleaved_stereo);
  // Flushes both encoders (the last partial audio frame padded with silence), writes
  // the trailer and closes the file. Calls after this throw std::logic_error, except
  // further Finish() calls, which do nothing.
  void Finish();

  // Frames accepted by AddFrame (the encoder may still hold the last few until Finish).
  std::uint64_t frames_written() const;
  std::uint64_t audio_frames_queued() const;  // stereo sample frames passed to AddAudio
  const std::string& video_encoder_name() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace demopack

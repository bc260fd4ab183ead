#pragma once
// Recording: indexed frames and 16-bit stereo sound into a video file.
//
// The container follows the file's extension: .mp4 (H.264 + AAC, the index at the
// front so the file plays while it downloads), .mkv (H.264 + AAC) or .webm (VP9 +
// Opus). A lossless recording (VideoOptions::lossless) goes in .mkv or .nut: the
// frames at their own size as RGB with the palette applied, in H.264 at quantizer 0
// (or FFV1), and the sound in FLAC; NUT keeps every timestamp as an exact fraction. Video runs at the VGA's own rate of 125875/1796 Hz (about 70.086 frames a
// second) unless VideoOptions names another, one output frame per AddFrame, pts
// counted in frames; audio pts are counted in samples.
//
// The caller's thread converts each frame (PaletteToYuv for whole-number scales,
// swscale with SWS_POINT otherwise) into one of a few frames in flight; the video
// encoder and the audio encoder each run on a thread of their own, and both hand
// their packets to the muxer's interleaver, which writes them in timestamp order.
// The file is the same, byte for byte, as the one written without the threads.
//
// One thread drives an encoder. FFmpeg logging is set to errors only when the first
// encoder is made.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "display/indexed_image.h"
#include "host/palette_yuv.h"
#include "host/video_sink.h"

namespace demopack {

class VideoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // `system_error`: the errno value behind FFmpeg's error code, 0 when there is none.
  VideoError(const std::string& what, int system_error)
      : std::runtime_error(what), system_error_(system_error) {}
  int system_error() const { return system_error_; }

 private:
  int system_error_ = 0;
};

// The VGA frame rate as a fraction: 25.175 MHz dot clock / (800 dots x 449 lines).
inline constexpr int kVgaFrameRateNum = 125'875;
inline constexpr int kVgaFrameRateDen = 1'796;

// Largest output: 4:3 at 9 x 14.4 times the VGA picture. Memory grows with the square
// of the size (a 3840x2880 frame is 16.6 MB in 4:2:0 before the encoder's own copies).
inline constexpr int kMaxVideoWidth = 3840;
inline constexpr int kMaxVideoHeight = 2880;

enum class Container {
  kMp4,       // H.264 + AAC
  kMatroska,  // H.264 + AAC; lossless: H.264 in RGB at quantizer 0 (FFV1 without it) + FLAC
  kWebm,      // VP9 + Opus
  kNut,       // lossless only, as Matroska's, with exact timestamps
};

// The container a file name asks for by its extension (any case), if it names one.
std::optional<Container> ContainerForPath(const std::string& path);
const char* ContainerName(Container container);  // "MP4", "Matroska", "WebM", "NUT"
// Whether a lossless recording goes in this container (Matroska and NUT).
bool HoldsLossless(Container container);

// Where the picture goes in an output of `width` x `height`: the largest 4:3 rectangle
// with even sides and even offsets, centred (black bars left and right, or above and
// below), its pixels square. The whole output when it is 4:3 already, or when it has
// the frames' own 16:10 shape (320x200, 640x400, 1920x1200): then the file marks its
// pixels 5:6 wide (the sample aspect ratio), so players show it 4:3 all the same.
struct PictureArea {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PictureArea&, const PictureArea&) = default;
};
PictureArea LetterboxArea(int width, int height);

// Encoder threads when VideoOptions::threads is 0: the smaller of 4 and the cores. More
// are faster only on many idle cores and hold about 12 MB each; 4 keeps a recording of
// the package under 150 MB.
int DefaultEncoderThreads();


// libx264's constant quality (crf) when none is asked for.
inline constexpr int kDefaultH264Quality = 18;

struct VideoOptions {
  // Output size; both must be even. The picture keeps its 4:3 shape inside it (see
  // LetterboxArea) unless `letterbox` is false, when it fills the output.
  int width = 1600;
  int height = 1200;
  bool letterbox = true;
  // Lossless: every frame as RGB at width x height (give the source's own size, 320x200,
  // for the exact frame buffer), 6-bit DAC components widened to 8 bits as the PNG and
  // capture writers widen them, with the sample aspect ratio that shows it 4:3; H.264
  // in RGB at quantizer 0 (libx264rgb; FFV1 when it is missing, or named in
  // `video_encoder`) and FLAC, in .mkv or .nut. `chroma`, `quality` and `preset` do
  // not apply.
  bool lossless = false;
  // Frames a second as a fraction; one AddFrame is one frame at this rate.
  int frame_rate_num = kVgaFrameRateNum;
  int frame_rate_den = kVgaFrameRateDen;
  // Empty: from the file's extension.
  std::optional<Container> container;
  ChromaLayout chroma = ChromaLayout::k420;
  bool audio = true;
  int sample_rate = 48'000;  // audio is always stereo
  int audio_bitrate = 192'000;
  // The encoder's constant-quality value (lower is better): libx264 crf 0-51 (default
  // 18), libvpx-vp9 crf 0-63 (default 24), mpeg4 qscale 1-31 (default 3).
  std::optional<int> quality;
  std::string preset = "ultrafast";  // libx264 preset
  std::string tune;                  // libx264 tune ("animation", ...); empty: none
  // libx264rgb's preset for a lossless recording: medium is 40 % smaller than
  // ultrafast for the package and the whole recording still takes only 2 s.
  std::string lossless_preset = "medium";
  int threads = 0;                   // video encoder threads; 0: DefaultEncoderThreads()
  // Video encoder by FFmpeg name; empty picks the container's first available choice.
  std::string video_encoder;
  // Encoders on threads of their own (the default); false encodes on the caller's
  // thread, for comparison.
  bool pipelined = true;
  // More than 1: the video is encoded in this many stretches side by side, each by an
  // encoder of its own (VideoSink::OpenStretch) that begins with a key frame, and the
  // stretches are joined into the file without encoding again (FinishJoined); the
  // sound is encoded here, whole. `threads` is then each stretch's.
  int stretches = 1;
  // Where the stretches' packets are kept until the join (in files with no name): the
  // output's folder. Empty: the folder of the path given.
  std::string spool_folder;
};

// What a video file holds, as FFmpeg reads it back: the demuxer's name ("mov,mp4,...",
// "matroska,webm", "nut"), the codecs' names ("h264", "vp9", "ffv1"; "aac", "opus",
// "flac"; empty: no such stream), the picture's size and pixel format ("yuv420p") and
// the video stream's frame rate.
struct VideoFileFacts {
  std::string container;
  std::string video_codec;
  int width = 0;
  int height = 0;
  std::string pixel_format;
  int frame_rate_num = 0;
  int frame_rate_den = 1;
  std::string audio_codec;
  int channels = 0;
  int sample_rate = 0;
  // The settings libx264 writes into its stream ("... crf=18.0 ..."); empty when the
  // stream holds none (another encoder).
  std::string encoder_settings;
};

// Reads `path`'s streams (libavformat; a few packets are decoded for the stream facts).
// Throws VideoError when it is no video file FFmpeg reads.
VideoFileFacts ProbeVideoFile(const std::string& path);

// Stretches a recording of `frames` output frames is encoded in when none are asked for
// (VideoOptions::stretches): half the cores, at most kMostDefaultStretches, each
// stretch at least kShortestDefaultStretch frames long, and all of them in half the
// memory free. 1 for a short recording. At most 4: more are faster still on idle cores
// but hold more memory (about 1.4 GB for eight WebM stretches at 1600x1200) and lose a
// little more quality (docs/export.md); --jobs asks for them.
inline constexpr int kMostDefaultStretches = 4;
inline constexpr std::uint64_t kShortestDefaultStretch = 420;  // 6 s, three key-frame intervals
int DefaultStretches(std::uint64_t frames, const VideoOptions& options);
// Encoder threads of each of `stretches` stretches when none are asked for: the cores
// shared among them, 1 to 4.
int StretchEncoderThreads(int stretches);

// The most stretches a recording is encoded in.
inline constexpr int kMaxStretches = 64;

class VideoEncoder : public VideoSink {
  struct State;

 public:
  // Opens the encoders and the file and writes the header. Throws std::invalid_argument
  // for bad options (odd or non-positive sizes, an unknown extension, ...) and
  // VideoError with FFmpeg's message for everything the libraries refuse, such as an
  // unwritable path.
  VideoEncoder(const std::string& path, const VideoOptions& options = {});
  // Finishes the file if Finish() was not called and nothing failed; errors are
  // swallowed there.
  ~VideoEncoder();

  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Converts one frame and queues it for the encoder (waiting while the frames in
  // flight are all taken); the image may have any size and is scaled to the output.
  void AddFrame(const IndexedImage& image);
  // Queues interleaved stereo samples (any count, even). Throws std::logic_error when
  // the encoder was made without audio.
  void AddAudio(std::span<const std::int16_t> interleaved_stereo);
  // Flushes both encoders (the last partial audio frame padded with silence), writes
  // the trailer and closes the file. Calls after this throw std::logic_error, except
  // further Finish() calls, which do nothing. An error on an encoder thread is thrown
  // by the next call.
  void Finish();

  // A recording in stretches (options.stretches > 1) takes no frames here: see
  // VideoSink::OpenStretch. Its Finish() is FinishJoined(options.stretches, true).
  std::unique_ptr<VideoSink> OpenStretch(std::size_t index);
  void BeginStretch();
  void FinishJoined(std::size_t stretches, bool whole);

  std::uint64_t frames_written() const;  // frames accepted by AddFrame (joined: in the file)
  std::uint64_t audio_frames_queued() const;  // stereo sample frames passed to AddAudio
  const std::string& video_encoder_name() const;
  const std::string& audio_encoder_name() const;  // empty without audio
  int encoder_threads() const;                    // as given to the video encoder

 private:
  VideoEncoder(State& owner, std::size_t index);  // stretch `index` of `owner`'s recording
  std::unique_ptr<State> state_;
};

}  // namespace demopack

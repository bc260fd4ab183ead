#include "host/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "host/av_handles.h"
#include "host/bounded_queue.h"
#include "host/packet_spool.h"

namespace demopack {
namespace {

std::string AvErrorText(int err) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  // av_strerror returns a negative value for a code it has no text for; the bare number is shown
  // then.
  if (av_strerror(err, buf.data(), buf.size()) < 0) return "error " + std::to_string(err);
  return buf.data();
}

void Check(int err, const std::string& what) {
  // FFmpeg passes system errors on as negated errno values and uses large negative tags for its
  // own errors. So -28 gives system error 28, the full disk on Linux, while a tag such as
  // AVERROR_EOF lies far below -4096 and gives 0.
  if (err < 0) throw VideoError("video: " + what + ": " + AvErrorText(err), err > -4096 ? -err : 0);
}

// libx264 and libvpx say only that they failed to start ("Generic error in an external
// library"); what they could not get is most often memory for their pictures. When a
// block of that size cannot be had either, the failure is out of memory, said as every
// other one is.
void ThrowWhenMemoryIsShort(const AVCodecContext& c) {
  const std::size_t pictures = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4 * 16;
  void* block = std::malloc(pictures);
  if (block == nullptr) throw std::bad_alloc();
  std::free(block);
}

template <typename T>
T* CheckAlloc(T* p, const std::string& what) {
  // ENOMEM marks this as a system error, so the recorder reports it under the name of the output
  // file.
  if (p == nullptr) throw VideoError("video: cannot allocate " + what, ENOMEM);
  return p;
}

struct FormatDeleter {
  void operator()(AVFormatContext* f) const {
    if (f == nullptr) return;
    // avformat_free_context leaves the output open, so it is closed here when Finish has not done
    // so. Formats flagged AVFMT_NOFILE handle their output themselves, and pb is not ours to
    // close.
    if (f->pb != nullptr && (f->oformat->flags & AVFMT_NOFILE) == 0) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct ParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
using host::av::CodecPtr;
using host::av::FramePtr;
using host::av::PacketPtr;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

void QuietFfmpegOnce() {
  static std::once_flag once;
  // The log level belongs to the whole process, so one call serves all encoders, even if several
  // are made at the same time.
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Encoders tried in order when the caller names none.
constexpr std::array<const char*, 3> kH264Preference = {"libx264", "libopenh264", "mpeg4"};
constexpr std::array<const char*, 1> kWebmPreference = {"libvpx-vp9"};
// H.264 in RGB at quantizer 0 first: for the package it is smaller and faster than FFV1
// (14.1 MB in 2.0 s against 18.7 MB in 2.5 s), since most frames differ from the one
// before in a few places, which only an encoder with inter prediction can use.
constexpr std::array<const char*, 2> kLosslessPreference = {"libx264rgb", "ffv1"};

// Frames queued ahead of the video encoder, and blocks of sound ahead of the audio
// encoder: enough to keep both busy, few enough to keep memory flat (a picture is
// 2.9 MB at 1600x1200). Eight recorded the package faster than four: the machine's pace
// is uneven (text frames, a show's first frame), and the encoder must not wait for it.
// A frame that repeats the one before it is queued as a second reference to the same
// picture.
constexpr std::size_t kFramesInFlight = 8;
// A stretch's encoder is one of several side by side, each with its own pictures: fewer
// in flight keep the memory of eight stretches down (a quarter less at 1600x1200) and
// leave their speed as it was.
constexpr std::size_t kStretchFramesInFlight = 3;
// Pictures converted: those in flight and the last one, kept for repeats; more only
// while an encoder holds on to its input, up to twice the frames in flight.
constexpr std::size_t kAudioBlocksInFlight = 64;

// Audio is converted this many sample frames at a time.
constexpr int kAudioChunkFrames = 4096;

const AVCodec* FindVideoEncoder(const std::string& wanted, Container container, bool lossless,
                                const AVOutputFormat* format) {
  if (!wanted.empty()) {
    const AVCodec* c = avcodec_find_encoder_by_name(wanted.c_str());
    if (c == nullptr || c->type != AVMEDIA_TYPE_VIDEO) {
      throw VideoError("video: no video encoder named '" + wanted + "'");
    }
    return c;
  }
  const auto try_names = [&](const auto& names) -> const AVCodec* {
    for (const char* name : names) {
      const AVCodec* c = avcodec_find_encoder_by_name(name);
      if (c != nullptr && avformat_query_codec(format, c->id, FF_COMPLIANCE_NORMAL) == 1) return c;
    }
    return nullptr;
  };
  const AVCodec* c = lossless                        ? try_names(kLosslessPreference)
                     : container == Container::kWebm ? try_names(kWebmPreference)
                                                     : try_names(kH264Preference);
  if (c == nullptr) {
    throw VideoError(std::string("video: this FFmpeg has no ") + (lossless ? "lossless " : "") +
                     "video encoder for " + ContainerName(container) + " files");
  }
  return c;
}

const AVCodec* FindAudioEncoder(Container container, bool lossless) {
  if (lossless) {
    const AVCodec* flac = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    if (flac == nullptr) throw VideoError("video: this FFmpeg has no FLAC encoder");
    return flac;
  }
  const AVCodec* c = container == Container::kWebm ? avcodec_find_encoder_by_name("libopus")
                                                   : avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (c == nullptr) {
    throw VideoError(std::string("video: this FFmpeg has no ") +
                     (container == Container::kWebm ? "Opus" : "AAC") + " encoder");
  }
  return c;
}

// MPEG-4 part 2 and H.263 carry the time base in 16-bit fields.
bool NeedsShortTimeBase(AVCodecID id) {
  return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_H263 || id == AV_CODEC_ID_H263P ||
         id == AV_CODEC_ID_MSMPEG4V3;
}

// The encoder's sample format: planar float, interleaved float or 16-bit, in that order.
AVSampleFormat ChooseSampleFormat(const AVCodec* c) {
  // An encoder may leave its list of formats out; planar float is assumed then, and avcodec_open2
  // has the last word.
  if (c->sample_fmts == nullptr) return AV_SAMPLE_FMT_FLTP;
  for (const AVSampleFormat wanted : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16}) {
    for (const AVSampleFormat* f = c->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == wanted) return wanted;
    }
  }
  throw VideoError(std::string("video: audio encoder ") + c->name +
                   " takes no sample format this recorder makes");
}

void CheckOptions(const VideoOptions& o) {
  auto bad = [](const std::string& what) { throw std::invalid_argument("video: " + what); };
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
  if (o.width <= 0 || o.height <= 0) bad("output size " + size + " is out of range");
  if (o.width > kMaxVideoWidth || o.height > kMaxVideoHeight) {
    bad("output size " + size + " is larger than " + std::to_string(kMaxVideoWidth) + "x" +
        std::to_string(kMaxVideoHeight));
  }
  if (o.width % 2 != 0 || o.height % 2 != 0) {
    bad("output size " + size + " must be even in both directions");
  }
  if (o.audio && (o.sample_rate < 8'000 || o.sample_rate > 192'000)) {
    bad("sample rate " + std::to_string(o.sample_rate) + " is out of range");
  }
  if (o.audio && o.audio_bitrate <= 0) bad("audio bit rate must be positive");
  if (o.quality && (*o.quality < 0 || *o.quality > 63)) {
    bad("quality " + std::to_string(*o.quality) + " is outside 0..63");
  }
  if (o.threads < 0 || o.threads > 64) bad("thread count " + std::to_string(o.threads));
  if (o.stretches < 1 || o.stretches > kMaxStretches) {
    bad("stretch count " + std::to_string(o.stretches));
  }
}

const char* MuxerName(Container container) {
  return container == Container::kMp4        ? "mp4"
         : container == Container::kMatroska ? "matroska"
         : container == Container::kNut      ? "nut"
                                             : "webm";
}

int QualityFor(const VideoOptions& o, int default_value, int low, int high,
               const std::string& encoder) {
  const int q = o.quality.value_or(default_value);
  if (q < low || q > high) {
    throw std::invalid_argument("video: quality " + std::to_string(q) + " is outside " +
                                std::to_string(low) + ".." + std::to_string(high) + " for " +
                                encoder);
  }
  return q;
}

AVPixelFormat PixelFormatOf(ChromaLayout layout) {
  return layout == ChromaLayout::k444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

// Lossless pictures are packed B, G, R, 0 (DrawBgr0); the encoder must take that.
void CheckTakesBgr0(const AVCodec* codec) {
  if (codec->pix_fmts != nullptr) {
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
      if (*f == AV_PIX_FMT_BGR0) return;
    }
  }
  throw VideoError(std::string("video: ") + codec->name + " takes no packed RGB pictures");
}

// Fills a picture black: Y 16, U and V 128 (limited range), or RGB 0.
void FillBlack(AVFrame& f) {
  if (f.format == AV_PIX_FMT_BGR0) {
    for (int y = 0; y < f.height; ++y) {
      std::fill_n(f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0],
                  static_cast<std::size_t>(f.width) * 4, std::uint8_t{0});
    }
    return;
  }
  const bool half = f.format == AV_PIX_FMT_YUV420P;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane > 0 && half ? f.width / 2 : f.width;
    const int h = plane > 0 && half ? f.height / 2 : f.height;
    const std::uint8_t value = plane == 0 ? 16 : 128;
    for (int y = 0; y < h; ++y) {
      std::fill_n(f.data[plane] + static_cast<std::ptrdiff_t>(y) * f.linesize[plane],
                  static_cast<std::size_t>(w), value);
    }
  }
}

// One stretch of a recording in stretches: what its encoder leaves for the join.
struct StretchSlot {
  std::mutex mutex;
  bool opened = false;
  bool finished = false;
  std::unique_ptr<host::PacketSpool> packets;  // in the codec's time base, from frame 0
  ParametersPtr parameters;                    // the stretch encoder's
  AVRational time_base{};
  std::uint64_t frames = 0;
};

}  // namespace

struct VideoEncoder::State {
  // kWhole: one encoder writing the file; kJoined: the sound, and at the end the join of
  // the stretches' video; kStretch: one stretch's video, into its slot.
  enum class Role { kWhole, kJoined, kStretch };
  Role role = Role::kWhole;
  std::string path;
  VideoOptions options;
  Container container = Container::kMp4;
  const AVOutputFormat* output_format = nullptr;  // the container's, even before a file
  FormatPtr format;
  std::mutex mux_mutex;  // the interleaver is shared by both encoder threads

  // Video.
  CodecPtr video;
  AVStream* video_stream = nullptr;
  std::string video_name;
  int threads = 0;
  PictureArea area;  // where the picture goes in the output
  PacketPtr video_packet;
  PaletteToYuv converter;
  SwsPtr scaler;         // PAL8 source -> output, SWS_POINT, for other sizes
  int source_width = 0;  // size the cached scaler was made for
  int source_height = 0;
  std::array<std::uint32_t, 256> palette_argb{};
  std::vector<FramePtr> pictures;  // converted frames at the output size
  std::vector<YuvPictureMemory> drawn;  // what each picture was drawn from
  std::mutex pictures_mutex;
  std::condition_variable picture_released;
  bool pictures_closed = false;
  std::size_t references_out = 0;  // queued or being encoded
  int last_picture = -1;  // holds the last frame converted
  // The source of the last frame converted: a frame equal to it is not converted again.
  std::vector<std::uint8_t> last_pixels;
  int last_width = 0;
  int last_height = 0;
  Dac last_palette{};
  std::size_t in_flight = kFramesInFlight;
  // References to pictures, at most in_flight; made by the constructor.
  std::optional<host::BoundedQueue<AVFrame*>> video_queue;
  std::uint64_t frames = 0;

  // Audio.
  CodecPtr audio;
  AVStream* audio_stream = nullptr;
  std::string audio_name;
  PacketPtr audio_packet;
  SwrPtr resampler;
  FifoPtr fifo;
  FramePtr audio_frame;
  AVSampleFormat sample_format = AV_SAMPLE_FMT_FLTP;
  std::array<std::vector<std::uint8_t>, 2> converted;  // kAudioChunkFrames of output
  host::BoundedQueue<std::vector<std::int16_t>> audio_queue{kAudioBlocksInFlight};
  // Counted in sample frames, since the audio time base is one over the sample rate.
  std::int64_t audio_pts = 0;
  std::uint64_t audio_queued = 0;

  // The encoder threads, and the first error one of them met.
  std::thread video_worker;
  std::thread audio_worker;
  std::mutex error_mutex;
  std::exception_ptr worker_error;

  // A recording in stretches.
  std::vector<std::unique_ptr<StretchSlot>> slots;  // kJoined: one a stretch
  StretchSlot* slot = nullptr;                      // kStretch: its own
  std::unique_ptr<host::PacketSpool> audio_packets;  // kJoined
  AVRational picture_time_base{};                    // kJoined: the stretches' encoders'
  PacketPtr next_sound;       // kJoined: read from audio_packets, not yet written
  bool sound_pending = false;
  State* joined = nullptr;    // kStretch, the first: the owner, whose file it writes into
  // kStretch: the frames given before the stretch's first (BeginStretch); -1 until
  // then, while every frame given warms the encoder up. Read by the encoder's thread.
  std::atomic<std::int64_t> warm_up{-1};
  std::filesystem::path spool_folder;

  bool finished = false;
  // Set on the caller's thread alone; a thread that fails leaves worker_error, and
  // RethrowWorkerError turns that into this flag.
  bool failed = false;

  const AVCodec* ChooseVideoEncoder();
  void OpenVideo();
  void SetPicture(AVCodecContext& c) const;
  void SetTiming(AVCodecContext& c, const AVCodec* codec) const;
  void SetEncoderSettings(AVCodecContext& c, const AVCodec* codec) const;
  void MakePictures();
  void OpenAudio();
  void AddVideoStream(const AVCodecParameters& parameters, AVRational time_base);
  void AddAudioStream();
  void OpenFile();
  void BeginJoinedFile(const AVCodecParameters& parameters, AVRational time_base);
  void WriteJoinedPicture(AVPacket& picture);
  void WriteSoundWhile(const std::function<bool(const AVPacket&)>& before);
  void WriteJoined(std::size_t stretches, bool whole);
  void Deliver(AVCodecContext* codec, AVStream* stream, AVPacket* packet);
  void StartWorkers();
  void StopWorkers();
  void Fail(std::exception_ptr error);
  void RethrowWorkerError();
  void Convert(const IndexedImage& image, AVFrame& out, YuvPictureMemory& memory);
  FramePtr NewPicture() const;
  int WaitForFreePicture();
  bool RepeatsLastFrame(const IndexedImage& image) const;
  void Release(AVFrame* reference);
  void EncodeVideo(const AVFrame* frame);
  void EncodeAudio(std::span<const std::int16_t> samples);
  // The stream the audio thread's packets go to; none when they are kept aside (the
  // joined file's stream is made meanwhile, by the first stretch's thread).
  AVStream* SoundStream() const { return role == Role::kWhole ? audio_stream : nullptr; }
  void FinishAudio();
  void Encode(AVCodecContext* codec, AVStream* stream, AVPacket* packet, const AVFrame* frame);
  void DrainFifo(bool final_frame);
};

const AVCodec* VideoEncoder::State::ChooseVideoEncoder() {
  const AVCodec* codec =
      FindVideoEncoder(options.video_encoder, container, options.lossless, output_format);
  video_name = codec->name;
  if (options.lossless) CheckTakesBgr0(codec);
  threads = options.threads > 0 ? options.threads : DefaultEncoderThreads();
  return codec;
}

void VideoEncoder::State::OpenVideo() {
  const AVCodec* codec = ChooseVideoEncoder();
  area = options.letterbox && !options.lossless ? LetterboxArea(options.width, options.height)
                                                : PictureArea{0, 0, options.width, options.height};
  video.reset(CheckAlloc(avcodec_alloc_context3(codec), "video codec context"));
  AVCodecContext& c = *video;
  SetPicture(c);
  SetTiming(c, codec);
  SetEncoderSettings(c, codec);
  if ((output_format->flags & AVFMT_GLOBALHEADER) != 0) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int opened = avcodec_open2(&c, codec, nullptr);
  if (opened == AVERROR_EXTERNAL) ThrowWhenMemoryIsShort(c);
  Check(opened, "cannot open video encoder " + video_name);
  video_packet.reset(CheckAlloc(av_packet_alloc(), "packet"));
  MakePictures();
}

// Size, pixel format and shape, colours.
void VideoEncoder::State::SetPicture(AVCodecContext& c) const {
  c.width = options.width;
  c.height = options.height;
  c.pix_fmt = options.lossless ? AV_PIX_FMT_BGR0 : PixelFormatOf(options.chroma);
  c.sample_aspect_ratio = {1, 1};
  if (options.lossless || (options.letterbox && area.width == options.width &&
                           area.height == options.height)) {
    // The shape that shows the whole picture 4:3: 5:6 for 320x200.
    av_reduce(&c.sample_aspect_ratio.num, &c.sample_aspect_ratio.den,
              std::int64_t{4} * options.height, std::int64_t{3} * options.width, 1 << 16);
  }
  c.color_range = AVCOL_RANGE_MPEG;
  c.colorspace = AVCOL_SPC_SMPTE170M;  // BT.601 matrix, limited range
  c.color_primaries = AVCOL_PRI_BT709;
  c.color_trc = AVCOL_TRC_IEC61966_2_1;
  if (options.lossless) {
    c.color_range = AVCOL_RANGE_JPEG;
    c.colorspace = AVCOL_SPC_RGB;
  }
}

// Frame rate, key frames and threads.
void VideoEncoder::State::SetTiming(AVCodecContext& c, const AVCodec* codec) const {
  c.framerate = {options.frame_rate_num, options.frame_rate_den};
  c.time_base = {options.frame_rate_den, options.frame_rate_num};
  if (NeedsShortTimeBase(codec->id)) {
    av_reduce(&c.time_base.num, &c.time_base.den, options.frame_rate_den,
              options.frame_rate_num, 65535);
  }
  c.gop_size = 140;  // a key frame about every two seconds
  c.thread_count = threads;
}

// Each encoder's own options: quality, speed.
void VideoEncoder::State::SetEncoderSettings(AVCodecContext& c, const AVCodec* codec) const {
  if (options.lossless && video_name == "ffv1") {
    // Version 3: slices coded in parallel, each with a CRC (for archives); the range
    // coder with its default states; every frame a key frame, so any frame decodes alone.
    c.gop_size = 1;
    Check(av_opt_set_int(&c, "level", 3, 0), "ffv1 level");
    Check(av_opt_set_int(c.priv_data, "slicecrc", 1, 0), "ffv1 slicecrc");
    Check(av_opt_set(c.priv_data, "coder", "range_def", 0), "ffv1 coder");
  } else if (options.lossless && video_name == "libx264rgb") {
    Check(av_opt_set(c.priv_data, "preset", options.lossless_preset.c_str(), 0),
          "libx264rgb preset");
    Check(av_opt_set_int(c.priv_data, "qp", 0, 0), "libx264rgb qp");
  } else if (options.lossless) {
    throw VideoError("video: " + video_name + " is no lossless encoder this recorder knows");
  } else if (video_name == "libx264") {
    Check(av_opt_set(c.priv_data, "preset", options.preset.c_str(), 0), "libx264 preset");
    if (!options.tune.empty()) {
      Check(av_opt_set(c.priv_data, "tune", options.tune.c_str(), 0), "libx264 tune");
    }
    Check(av_opt_set_int(c.priv_data, "crf", QualityFor(options, kDefaultH264Quality, 0, 51, video_name), 0),
          "libx264 crf");
  } else if (video_name == "libvpx-vp9") {
    // Constant quality, tuned for speed: the pictures are large flat blocks.
    c.bit_rate = 0;
    Check(av_opt_set_int(c.priv_data, "crf", QualityFor(options, 24, 0, 63, video_name), 0),
          "libvpx crf");
    Check(av_opt_set(c.priv_data, "deadline", "realtime", 0), "libvpx deadline");
    Check(av_opt_set_int(c.priv_data, "cpu-used", 8, 0), "libvpx cpu-used");
    Check(av_opt_set_int(c.priv_data, "row-mt", 1, 0), "libvpx row-mt");
    Check(av_opt_set_int(c.priv_data, "lag-in-frames", 0, 0), "libvpx lag-in-frames");
  } else if (codec->id == AV_CODEC_ID_MPEG4) {
    c.flags |= AV_CODEC_FLAG_QSCALE;
    c.global_quality = FF_QP2LAMBDA * QualityFor(options, 3, 1, 31, video_name);
  } else {
    c.bit_rate = std::int64_t{options.width} * options.height * 4;  // generous fallback
  }
}

void VideoEncoder::State::MakePictures() {
  const std::size_t count = options.pipelined ? in_flight + 1 : 2;
  for (std::size_t i = 0; i < count; ++i) pictures.push_back(NewPicture());
  drawn.resize(pictures.size());
}

// The file's video stream, as an encoder with `parameters` and `time_base` writes it.
void VideoEncoder::State::AddVideoStream(const AVCodecParameters& parameters,
                                         AVRational time_base) {
  video_stream = CheckAlloc(avformat_new_stream(format.get(), nullptr), "video stream");
  video_stream->time_base = time_base;
  video_stream->avg_frame_rate = {options.frame_rate_num, options.frame_rate_den};
  video_stream->sample_aspect_ratio = parameters.sample_aspect_ratio;  // for the header
  Check(avcodec_parameters_copy(video_stream->codecpar, &parameters), "video stream parameters");
}

FramePtr VideoEncoder::State::NewPicture() const {
  FramePtr f(CheckAlloc(av_frame_alloc(), "video frame"));
  f->format = video->pix_fmt;
  f->width = options.width;
  f->height = options.height;
  Check(av_frame_get_buffer(f.get(), 0), "video frame buffer");
  FillBlack(*f);  // the bars around a letterboxed picture stay so
  return f;
}

// A picture no encoder holds any more, other than the last one converted; -1 once
// the encoder thread has failed.
int VideoEncoder::State::WaitForFreePicture() {
  std::unique_lock lock(pictures_mutex);
  for (;;) {
    std::size_t busy = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (static_cast<int>(i) == last_picture) continue;
      if (av_frame_is_writable(pictures[i].get()) != 0) return static_cast<int>(i);
      ++busy;
    }
    if (pictures_closed) return -1;
    // More pictures busy than frames out: the encoder keeps some of its input.
    if (busy > references_out && pictures.size() < 2 * in_flight) {
      pictures.push_back(NewPicture());
      drawn.emplace_back();
      continue;
    }
    picture_released.wait(lock);
  }
}

bool VideoEncoder::State::RepeatsLastFrame(const IndexedImage& image) const {
  // The sizes are compared before the pixels, because std::equal reads as many bytes of
  // last_pixels as the new image has. A last_picture of -1 means there is nothing to repeat.
  return last_picture >= 0 && image.width == last_width && image.height == last_height &&
         image.palette == last_palette &&
         std::equal(image.pixels.begin(), image.pixels.end(), last_pixels.begin());
}

// Drops an encoded frame's reference to its picture and wakes a waiting AddFrame.
void VideoEncoder::State::Release(AVFrame* reference) {
  // The reference goes before the count falls. The other way round, a waiting AddFrame could see
  // more busy pictures than references out and add a picture without need.
  av_frame_free(&reference);
  std::lock_guard lock(pictures_mutex);
  --references_out;
  picture_released.notify_all();
}

void VideoEncoder::State::OpenAudio() {
  const AVCodec* codec = FindAudioEncoder(container, options.lossless);
  audio_name = codec->name;
  sample_format = ChooseSampleFormat(codec);
  audio.reset(CheckAlloc(avcodec_alloc_context3(codec), "audio codec context"));
  AVCodecContext* c = audio.get();
  c->sample_fmt = sample_format;
  c->sample_rate = options.sample_rate;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;  // swr wants it non-const
  Check(av_channel_layout_copy(&c->ch_layout, &stereo), "audio channel layout");
  c->bit_rate = options.audio_bitrate;
  c->time_base = {1, options.sample_rate};
  if (audio_name == "aac") {
    // FFmpeg's own AAC encoder spends a third of its time choosing mid/side stereo per
    // band; at 192 kbit/s plain left/right sounds the same and costs 38 % less
    // (measured: 1.68 s against 2.72 s of CPU for 64 s of sound).
    Check(av_opt_set_int(c->priv_data, "aac_ms", 0, 0), "AAC stereo coding");
  }
  if ((output_format->flags & AVFMT_GLOBALHEADER) != 0) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(c, codec, nullptr), "cannot open audio encoder " + audio_name);
  if (c->frame_size <= 0) throw VideoError("video: " + audio_name + " reports no frame size");

  SwrContext* swr = nullptr;
  Check(swr_alloc_set_opts2(&swr, &c->ch_layout, sample_format, c->sample_rate, &stereo,
                            AV_SAMPLE_FMT_S16, options.sample_rate, 0, nullptr),
        "audio converter");
  resampler.reset(swr);
  Check(swr_init(swr), "audio converter");

  fifo.reset(CheckAlloc(av_audio_fifo_alloc(sample_format, 2, c->frame_size * 4), "audio FIFO"));
  audio_frame.reset(CheckAlloc(av_frame_alloc(), "audio frame"));
  audio_frame->format = sample_format;
  audio_frame->sample_rate = c->sample_rate;
  audio_frame->nb_samples = c->frame_size;
  Check(av_channel_layout_copy(&audio_frame->ch_layout, &c->ch_layout), "audio frame layout");
  Check(av_frame_get_buffer(audio_frame.get(), 0), "audio frame buffer");
  const auto bytes = static_cast<std::size_t>(kAudioChunkFrames) *
                     static_cast<std::size_t>(av_get_bytes_per_sample(sample_format));
  const bool planar = av_sample_fmt_is_planar(sample_format) != 0;
  converted[0].assign(planar ? bytes : 2 * bytes, 0);
  if (planar) converted[1].assign(bytes, 0);
  audio_packet.reset(CheckAlloc(av_packet_alloc(), "packet"));
}

// The file's audio stream, from the audio encoder as it is now (after the flush a FLAC
// encoder's header holds the whole sound's length and checksum).
void VideoEncoder::State::AddAudioStream() {
  audio_stream = CheckAlloc(avformat_new_stream(format.get(), nullptr), "audio stream");
  audio_stream->time_base = audio->time_base;
  Check(avcodec_parameters_from_context(audio_stream->codecpar, audio.get()),
        "audio stream parameters");
}

// Opens the file and writes its header.
void VideoEncoder::State::OpenFile() {
  Check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot open '" + path + "'");
  AVDictionary* muxer_options = nullptr;
  if (container == Container::kMp4) {
    // The index goes to the front when the file is finished.
    av_dict_set(&muxer_options, "movflags", "+faststart", 0);
  }
  const int header = avformat_write_header(format.get(), &muxer_options);
  av_dict_free(&muxer_options);
  Check(header, "writing the header of '" + path + "'");
}

void VideoEncoder::State::Fail(std::exception_ptr error) {
  {
    std::lock_guard lock(error_mutex);
    if (!worker_error) worker_error = error;
  }
  // Wake everyone waiting on a queue: nothing more will be taken.
  video_queue->Close();
  audio_queue.Close();
  std::lock_guard lock(pictures_mutex);
  pictures_closed = true;
  picture_released.notify_all();
}

void VideoEncoder::State::RethrowWorkerError() {
  std::exception_ptr error;
  {
    std::lock_guard lock(error_mutex);
    // Copied under the lock and thrown outside it, on the caller's thread. The stored error stays
    // in place for later calls.
    error = worker_error;
  }
  if (error) {
    failed = true;
    std::rethrow_exception(error);
  }
}

void VideoEncoder::State::StartWorkers() {
  if (!options.pipelined) return;
  if (video) video_worker = std::thread([this] {
    try {
      while (const auto frame = video_queue->Pop()) {
        try {
          EncodeVideo(*frame);
        } catch (...) {
          Release(*frame);
          throw;
        }
        Release(*frame);
      }
      EncodeVideo(nullptr);
    } catch (...) {
      Fail(std::current_exception());
    }
  });
  if (!audio) return;
  audio_worker = std::thread([this] {
    try {
      while (const auto block = audio_queue.Pop()) EncodeAudio(*block);
      FinishAudio();
    } catch (...) {
      Fail(std::current_exception());
    }
  });
}

// Ends the input of both threads and waits until they have flushed their encoders.
void VideoEncoder::State::StopWorkers() {
  video_queue->Close();
  audio_queue.Close();
  if (video_worker.joinable()) video_worker.join();
  if (audio_worker.joinable()) audio_worker.join();
  // What the thread left queued when it failed.
  while (const auto frame = video_queue->Pop()) Release(*frame);
}

void VideoEncoder::State::Convert(const IndexedImage& image, AVFrame& out,
                                  YuvPictureMemory& memory) {
  if (av_frame_is_writable(&out) == 0) throw std::logic_error("video: picture still in use");
  if (options.lossless) {
    memory.valid = false;
    DrawBgr0(image, out.data[0], out.linesize[0], out.width, out.height);
    return;
  }
  // The planes of the picture area only; the bars around it were filled once.
  YuvPlanes planes = host::av::PlanesOf(out);
  const bool half = options.chroma == ChromaLayout::k420;
  for (std::size_t i = 0; i < 3; ++i) {
    const int x = i > 0 && half ? area.x / 2 : area.x;
    const int y = i > 0 && half ? area.y / 2 : area.y;
    planes.data[i] += static_cast<std::ptrdiff_t>(y) * planes.stride[i] + x;
  }
  planes.width = area.width;
  planes.height = area.height;
  if (PaletteToYuv::Handles(image.width, image.height, area.width, area.height, options.chroma)) {
    converter.Convert(image, planes, options.chroma, &memory);
    return;
  }
  memory.valid = false;  // drawn by the scaler
  for (std::size_t i = 0; i < image.palette.size(); ++i) {
    const Rgb8 c = WidenDacEntry(image.palette[i]);
    palette_argb[i] = 0xFF00'0000u | (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) |
                      std::uint32_t{c.blue};
  }
  if (!scaler || image.width != source_width || image.height != source_height) {
    scaler.reset(sws_getContext(image.width, image.height, AV_PIX_FMT_PAL8, area.width,
                                area.height, PixelFormatOf(options.chroma), SWS_POINT, nullptr,
                                nullptr, nullptr));
    if (!scaler) throw VideoError("video: cannot make the nearest-neighbour scaler");
    source_width = image.width;
    source_height = image.height;
  }
  // PAL8 carries its palette as 256 native-endian 0xAARRGGBB words in plane 1.
  const std::array<const std::uint8_t*, 4> src = {
      image.pixels.data(), reinterpret_cast<const std::uint8_t*>(palette_argb.data()), nullptr,
      nullptr};
  const std::array<int, 4> src_stride = {image.width, 0, 0, 0};
  std::array<std::uint8_t*, 4> dst = {planes.data[0], planes.data[1], planes.data[2], nullptr};
  const int rows = sws_scale(scaler.get(), src.data(), src_stride.data(), 0, image.height,
                             dst.data(), out.linesize);
  if (rows != area.height) Check(rows < 0 ? rows : AVERROR_BUG, "scaling a frame");
}

// Sends one frame (or the flush request, null) and writes every packet that comes out.
void VideoEncoder::State::Encode(AVCodecContext* codec, AVStream* stream, AVPacket* packet,
                                 const AVFrame* frame) {
  Check(avcodec_send_frame(codec, frame), "encoding");
  for (;;) {
    const int err = avcodec_receive_packet(codec, packet);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    Check(err, "encoding");
    Deliver(codec, stream, packet);
  }
}

// Hands one packet on: to the file (through the muxer's interleaver), or aside until the
// stretches are joined.
void VideoEncoder::State::Deliver(AVCodecContext* codec, AVStream* stream, AVPacket* packet) {
  if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
    packet->duration = 1;  // one frame
    if (role == Role::kStretch) {
      // The frames before the stretch only warmed the encoder up: their packets go.
      const std::int64_t warmed = warm_up.load();
      if (warmed < 0 || packet->pts < warmed) {
        av_packet_unref(packet);
        return;
      }
      packet->pts -= warmed;
      packet->dts -= warmed;
    }
  }
  // An empty packet carries only side data: FLAC's final header, which Matroska writes
  // into its header at the end, and the join takes from the encoder. In a NUT file it
  // would be a packet the decoder refuses.
  const bool side_data_only = packet->size == 0;
  if (role != Role::kWhole || (side_data_only && container == Container::kNut)) {
    if (side_data_only) {
      av_packet_unref(packet);
    } else if (joined != nullptr) {  // the first stretch: into the file now
      std::lock_guard lock(joined->mux_mutex);
      joined->WriteJoinedPicture(*packet);
    } else {
      (role == Role::kStretch ? *slot->packets : *audio_packets).Write(*packet);
      av_packet_unref(packet);
    }
    return;
  }
  av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
  packet->stream_index = stream->index;
  int written = 0;
  {
    std::lock_guard lock(mux_mutex);
    written = av_interleaved_write_frame(format.get(), packet);
  }
  av_packet_unref(packet);
  Check(written, "writing '" + path + "'");
}

// kJoined: the file, begun when the first stretch has opened its encoder (whose
// parameters every stretch shares).
void VideoEncoder::State::BeginJoinedFile(const AVCodecParameters& parameters,
                                          AVRational time_base) {
  std::lock_guard lock(mux_mutex);
  AVFormatContext* raw = nullptr;
  Check(avformat_alloc_output_context2(&raw, nullptr, MuxerName(container), path.c_str()),
        "muxer");
  format.reset(raw);
  AddVideoStream(parameters, time_base);
  if (audio) AddAudioStream();
  OpenFile();
  picture_time_base = time_base;
  next_sound.reset(CheckAlloc(av_packet_alloc(), "packet"));
}

// Writes a packet of the joined file's video (timestamps in frames, the file's own) and
// first the sound's packets that begin before it. Hold mux_mutex.
void VideoEncoder::State::WriteJoinedPicture(AVPacket& picture) {
  WriteSoundWhile([&](const AVPacket& sound) {
    return av_compare_ts(sound.dts, audio->time_base, picture.dts, picture_time_base) <= 0;
  });
  av_packet_rescale_ts(&picture, picture_time_base, video_stream->time_base);
  picture.stream_index = video_stream->index;
  Check(av_interleaved_write_frame(format.get(), &picture), "writing '" + path + "'");
}

// Writes the sound's packets kept aside, in order, while `before` says so of the next
// one (those encoded so far). Hold mux_mutex.
void VideoEncoder::State::WriteSoundWhile(const std::function<bool(const AVPacket&)>& before) {
  if (!audio) return;
  for (;;) {
    if (!sound_pending) {
      if (!audio_packets->Read(*next_sound)) return;
      sound_pending = true;
    }
    if (!before(*next_sound)) return;
    sound_pending = false;
    av_packet_rescale_ts(next_sound.get(), audio->time_base, audio_stream->time_base);
    next_sound->stream_index = audio_stream->index;
    Check(av_interleaved_write_frame(format.get(), next_sound.get()), "writing '" + path + "'");
  }
}

// The end of a recording in stretches: after the first stretch's packets, which went
// into the file as they came, the next `stretches` - 1 stretches' packets in order,
// each stretch's timestamps moved on by the frames before it, the sound's packets
// between them in time order (all of them when `whole`, otherwise those that begin
// before the video's end).
void VideoEncoder::State::WriteJoined(std::size_t stretches, bool whole) {
  std::lock_guard lock(mux_mutex);
  PacketPtr picture(CheckAlloc(av_packet_alloc(), "packet"));
  auto offset = static_cast<std::int64_t>(slots.front()->frames);
  for (std::size_t k = 1; k < stretches; ++k) {
    StretchSlot& stretch = *slots[k];
    stretch.packets->Rewind();
    while (stretch.packets->Read(*picture)) {
      picture->pts += offset;
      picture->dts += offset;
      WriteJoinedPicture(*picture);
    }
    offset += static_cast<std::int64_t>(stretch.frames);
  }
  frames = static_cast<std::uint64_t>(offset);
  WriteSoundWhile([&](const AVPacket& sound) {
    return whole || av_compare_ts(sound.pts, audio->time_base, offset, picture_time_base) < 0;
  });
  Check(av_write_trailer(format.get()), "writing the trailer of '" + path + "'");
  Check(avio_closep(&format->pb), "closing '" + path + "'");
}

void VideoEncoder::State::EncodeVideo(const AVFrame* frame) {
  Encode(video.get(), video_stream, video_packet.get(), frame);
}

void VideoEncoder::State::EncodeAudio(std::span<const std::int16_t> samples) {
  const std::size_t total = samples.size() / 2;
  std::size_t done = 0;
  while (done < total) {
    // A block of 10000 sample frames goes through as 4096, 4096 and 1808, which the buffers in
    // converted are sized for.
    const int n = static_cast<int>(std::min<std::size_t>(kAudioChunkFrames, total - done));
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples.data() + done * 2);
    std::array<std::uint8_t*, 2> out = {converted[0].data(), converted[1].data()};
    const int got = swr_convert(resampler.get(), out.data(), kAudioChunkFrames, &in, n);
    Check(got, "converting audio");
    if (got > 0) {
      Check(av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(out.data()), got),
            "buffering audio");
    }
    done += static_cast<std::size_t>(n);
    // Draining after every piece leaves less than one encoder frame in the FIFO.
    DrainFifo(false);
  }
}

void VideoEncoder::State::FinishAudio() {
  DrainFifo(true);
  Encode(audio.get(), SoundStream(), audio_packet.get(), nullptr);
}

void VideoEncoder::State::DrainFifo(bool final_frame) {
  const int frame_size = audio->frame_size;
  while (av_audio_fifo_size(fifo.get()) >= frame_size ||
         (final_frame && av_audio_fifo_size(fifo.get()) > 0)) {
    Check(av_frame_make_writable(audio_frame.get()), "audio frame");
    const int n = std::min(frame_size, av_audio_fifo_size(fifo.get()));
    const int got = av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(audio_frame->data), n);
    if (got != n) throw VideoError("video: audio FIFO read short");
    // An encoder that takes a short last frame gets exactly the samples there are
    // (FLAC: the sound decodes to the samples given, none added).
    const bool short_last = (audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    if (n < frame_size && !short_last) {
      av_samples_set_silence(audio_frame->data, n, frame_size - n, 2, sample_format);
    }
    audio_frame->nb_samples = short_last ? n : frame_size;
    audio_frame->pts = audio_pts;
    audio_pts += frame_size;
    Encode(audio.get(), SoundStream(), audio_packet.get(), audio_frame.get());
  }
}

VideoEncoder::VideoEncoder(const std::string& path, const VideoOptions& options)
    : state_(std::make_unique<State>()) {
  QuietFfmpegOnce();
  CheckOptions(options);
  State& s = *state_;
  s.video_queue.emplace(s.in_flight);
  s.path = path;
  s.options = options;
  if (options.container) {
    s.container = *options.container;
  } else if (const auto c = ContainerForPath(path)) {
    s.container = *c;
  } else {
    throw std::invalid_argument(
        "video: '" + path + "' does not end in .mp4, .mkv, .webm or .nut, so its format is unknown");
  }
  if (options.lossless && !HoldsLossless(s.container)) {
    throw std::invalid_argument(std::string("video: a lossless recording goes in .mkv or .nut, not ") +
                                ContainerName(s.container));
  }
  if (!options.lossless && s.container == Container::kNut) {
    throw std::invalid_argument("video: a NUT file holds only a lossless recording");
  }
  s.output_format = av_guess_format(MuxerName(s.container), nullptr, nullptr);
  if (s.output_format == nullptr) {
    throw VideoError(std::string("video: this FFmpeg writes no ") + ContainerName(s.container) +
                     " files");
  }
  if (options.stretches > 1) {
    // The sound here; each stretch's video in an encoder of its own (OpenStretch).
    s.role = State::Role::kJoined;
    s.ChooseVideoEncoder();
    s.spool_folder = options.spool_folder.empty() ? std::filesystem::path(path).parent_path()
                                                  : std::filesystem::path(options.spool_folder);
    for (int k = 0; k < options.stretches; ++k) s.slots.push_back(std::make_unique<StretchSlot>());
    if (options.audio) {
      s.audio_packets = std::make_unique<host::PacketSpool>(s.spool_folder);
      s.OpenAudio();
    }
    s.StartWorkers();
    return;
  }
  AVFormatContext* raw = nullptr;
  Check(avformat_alloc_output_context2(&raw, nullptr, MuxerName(s.container), path.c_str()),
        "muxer");
  s.format.reset(raw);
  s.OpenVideo();
  if (options.audio) s.OpenAudio();
  ParametersPtr parameters(CheckAlloc(avcodec_parameters_alloc(), "video stream parameters"));
  Check(avcodec_parameters_from_context(parameters.get(), s.video.get()), "video stream parameters");
  s.AddVideoStream(*parameters, s.video->time_base);
  if (options.audio) s.AddAudioStream();
  s.OpenFile();
  s.StartWorkers();
}

// Stretch `index` of `owner`'s recording: video only, its packets into the stretch's slot.
VideoEncoder::VideoEncoder(State& owner, std::size_t index) : state_(std::make_unique<State>()) {
  if (owner.role != State::Role::kJoined || index >= owner.slots.size()) {
    throw std::logic_error("video: no stretch " + std::to_string(index) + " to open");
  }
  State& s = *state_;
  s.role = State::Role::kStretch;
  s.in_flight = kStretchFramesInFlight;
  s.video_queue.emplace(s.in_flight);
  s.path = owner.path;
  s.options = owner.options;
  s.options.stretches = 1;
  s.options.audio = false;
  s.container = owner.container;
  s.output_format = owner.output_format;
  s.slot = owner.slots[index].get();
  {
    std::lock_guard lock(s.slot->mutex);
    if (s.slot->opened) throw std::logic_error("video: stretch " + std::to_string(index) + " opened twice");
    s.slot->opened = true;
  }
  // The first stretch writes into the file as it goes, the others aside.
  if (index > 0) s.slot->packets = std::make_unique<host::PacketSpool>(owner.spool_folder);
  s.OpenVideo();
  s.slot->parameters.reset(CheckAlloc(avcodec_parameters_alloc(), "video stream parameters"));
  Check(avcodec_parameters_from_context(s.slot->parameters.get(), s.video.get()),
        "video stream parameters");
  s.slot->time_base = s.video->time_base;
  if (index == 0) {
    owner.BeginJoinedFile(*s.slot->parameters, s.slot->time_base);
    s.joined = &owner;
  }
  s.StartWorkers();
}

VideoEncoder::~VideoEncoder() {
  if (!state_) return;
  if (!state_->finished && !state_->failed) {
    try {
      Finish();
    } catch (const std::exception&) {
      // Destructors must not throw; Finish() reports the same error when called.
    }
  }
  state_->Fail(nullptr);  // wakes the threads if Finish never ran
  // A std::thread destroyed while it can still be joined ends the program, so this runs on every
  // path, also after a failure.
  state_->StopWorkers();
}

void VideoEncoder::AddFrame(const IndexedImage& image) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("video: AddFrame after Finish");
  if (s.role == State::Role::kJoined) {
    throw std::logic_error("video: frames of a recording in stretches go to the stretches");
  }
  if (s.failed) throw std::logic_error("video: AddFrame after an earlier error");
  CheckIndexedImage(image);
  s.RethrowWorkerError();
  try {
    if (!s.RepeatsLastFrame(image)) {
      const int picture = s.WaitForFreePicture();
      if (picture < 0) {
        s.RethrowWorkerError();
        throw VideoError("video: the encoder stopped");
      }
      s.last_picture = -1;
      s.Convert(image, *s.pictures[static_cast<std::size_t>(picture)],
                s.drawn[static_cast<std::size_t>(picture)]);
      s.last_picture = picture;
      s.last_pixels.assign(image.pixels.begin(), image.pixels.end());
      s.last_width = image.width;
      s.last_height = image.height;
      s.last_palette = image.palette;
    }
    FramePtr reference(CheckAlloc(av_frame_alloc(), "video frame"));
    Check(av_frame_ref(reference.get(), s.pictures[static_cast<std::size_t>(s.last_picture)].get()),
          "video frame");
    reference->pts = static_cast<std::int64_t>(s.frames);
    if (s.warm_up.load() == static_cast<std::int64_t>(s.frames)) {
      reference->pict_type = AV_PICTURE_TYPE_I;  // the stretch's first frame: a key frame
      reference->key_frame = 1;
    }
    {
      std::lock_guard lock(s.pictures_mutex);
      ++s.references_out;
    }
    if (s.options.pipelined) {
      AVFrame* queued = reference.release();
      if (!s.video_queue->Push(queued)) {
        s.Release(queued);
        s.RethrowWorkerError();
        throw VideoError("video: the encoder stopped");
      }
    } else {
      AVFrame* encoding = reference.release();
      try {
        s.EncodeVideo(encoding);
      } catch (...) {
        s.Release(encoding);
        throw;
      }
      s.Release(encoding);
    }
    ++s.frames;
  } catch (...) {
    s.failed = true;
    throw;
  }
}

void VideoEncoder::AddAudio(std::span<const std::int16_t> interleaved_stereo) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("video: AddAudio after Finish");
  if (!s.audio) throw std::logic_error("video: AddAudio on an encoder made without audio");
  if (interleaved_stereo.size() % 2 != 0) {
    throw std::invalid_argument("video: odd number of samples for interleaved stereo");
  }
  if (s.failed) throw std::logic_error("video: AddAudio after an earlier error");
  s.RethrowWorkerError();
  try {
    if (s.options.pipelined) {
      // The block is copied, since the caller's samples need not outlive the call. Push waits
      // while the queue is full, which holds the run back to the encoder's pace.
      if (!s.audio_queue.Push({interleaved_stereo.begin(), interleaved_stereo.end()})) {
        s.RethrowWorkerError();
        throw VideoError("video: the encoder stopped");
      }
    } else {
      s.EncodeAudio(interleaved_stereo);
    }
    s.audio_queued += interleaved_stereo.size() / 2;
  } catch (...) {
    s.failed = true;
    throw;
  }
}

void VideoEncoder::Finish() {
  State& s = *state_;
  if (s.role == State::Role::kJoined) {
    FinishJoined(s.slots.size(), true);
    return;
  }
  if (s.finished) return;
  if (s.failed) throw std::logic_error("video: Finish after an earlier error");
  s.finished = true;
  try {
    if (s.options.pipelined) {
      s.StopWorkers();
      s.RethrowWorkerError();
    } else {
      if (s.audio) s.FinishAudio();
      s.EncodeVideo(nullptr);
    }
    if (s.role == State::Role::kStretch) {
      std::lock_guard lock(s.slot->mutex);
      const std::int64_t warmed = s.warm_up.load();
      s.slot->frames = warmed < 0 ? 0 : s.frames - static_cast<std::uint64_t>(warmed);
      s.slot->finished = true;
      return;
    }
    Check(av_write_trailer(s.format.get()), "writing the trailer of '" + s.path + "'");
    Check(avio_closep(&s.format->pb), "closing '" + s.path + "'");
  } catch (...) {
    s.failed = true;
    throw;
  }
}

void VideoEncoder::BeginStretch() {
  State& s = *state_;
  if (s.role != State::Role::kStretch) throw std::logic_error("video: BeginStretch on no stretch");
  if (s.warm_up.load() >= 0) throw std::logic_error("video: BeginStretch twice");
  s.warm_up = static_cast<std::int64_t>(s.frames);
}

std::unique_ptr<VideoSink> VideoEncoder::OpenStretch(std::size_t index) {
  return std::unique_ptr<VideoSink>(new VideoEncoder(*state_, index));
}

void VideoEncoder::FinishJoined(std::size_t stretches, bool whole) {
  State& s = *state_;
  if (s.role != State::Role::kJoined) {
    throw std::logic_error("video: only a recording in stretches is joined");
  }
  if (s.finished) return;
  if (s.failed) throw std::logic_error("video: Finish after an earlier error");
  if (stretches == 0 || stretches > s.slots.size()) {
    throw std::logic_error("video: no " + std::to_string(stretches) + " stretches to join");
  }
  for (std::size_t k = 0; k < stretches; ++k) {
    std::lock_guard lock(s.slots[k]->mutex);
    if (!s.slots[k]->finished) {
      throw std::logic_error("video: stretch " + std::to_string(k) + " is not finished");
    }
  }
  s.finished = true;
  try {
    s.StopWorkers();  // the sound, encoded whole
    s.RethrowWorkerError();
    if (!s.options.pipelined && s.audio) s.FinishAudio();
    s.WriteJoined(stretches, whole);
  } catch (...) {
    s.failed = true;
    throw;
  }
}

std::uint64_t VideoEncoder::frames_written() const {
  return state_->frames;
}
std::uint64_t VideoEncoder::audio_frames_queued() const {
  return state_->audio_queued;
}
const std::string& VideoEncoder::video_encoder_name() const {
  return state_->video_name;
}
const std::string& VideoEncoder::audio_encoder_name() const {
  return state_->audio_name;
}
int VideoEncoder::encoder_threads() const {
  return state_->threads;
}

namespace {

// libx264's settings text in `bytes` (its SEI message: "x264 - core N ... options: ..."),
// up to the end of the text.
std::string X264Settings(const std::uint8_t* bytes, int size) {
  if (bytes == nullptr || size <= 0) return {};
  const std::string_view data(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  const auto at = data.find("x264 - core");
  if (at == std::string_view::npos) return {};
  const auto end = data.find('\0', at);
  return std::string(data.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

std::string FirstPacketSettings(AVFormatContext* format, int stream) {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return {};
  std::string settings;
  for (int read = 0; read < 64 && av_read_frame(format, packet) >= 0; ++read) {
    const bool ours = packet->stream_index == stream;
    if (ours) settings = X264Settings(packet->data, packet->size);
    av_packet_unref(packet);
    if (ours) break;
  }
  av_packet_free(&packet);
  return settings;
}

}  // namespace

VideoFileFacts ProbeVideoFile(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    throw VideoError("it is no video file FFmpeg reads");
  }
  const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closing(&raw, avformat_close_input);
  if (avformat_find_stream_info(raw, nullptr) < 0) throw VideoError("its streams cannot be read");
  VideoFileFacts facts;
  facts.container = raw->iformat->name;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* stream = raw->streams[i];
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && facts.video_codec.empty()) {
      facts.video_codec = avcodec_get_name(p->codec_id);
      facts.width = p->width;
      facts.height = p->height;
      const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format));
      facts.pixel_format = format != nullptr ? format : "";
      // The stream's own rate; the average of the durations only when it has none.
      const AVRational rate = stream->r_frame_rate.num != 0 ? stream->r_frame_rate : stream->avg_frame_rate;
      facts.frame_rate_num = rate.num;
      facts.frame_rate_den = rate.den == 0 ? 1 : rate.den;
      facts.encoder_settings = X264Settings(p->extradata, p->extradata_size);
      if (facts.encoder_settings.empty()) facts.encoder_settings = FirstPacketSettings(raw, stream->index);
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && facts.audio_codec.empty()) {
      facts.audio_codec = avcodec_get_name(p->codec_id);
      facts.channels = p->ch_layout.nb_channels;
      facts.sample_rate = p->sample_rate;
    }
  }
  return facts;
}

}  // namespace demopack

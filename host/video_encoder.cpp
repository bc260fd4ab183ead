#include "host/video_encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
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
#include <mutex>
#include <vector>

namespace demopack {
namespace {

std::string AvErrorText(int err) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  if (av_strerror(err, buf.data(), buf.size()) < 0) return "error " + std::to_string(err);
  return buf.data();
}

void Check(int err, const std::string& what) {
  if (err < 0) throw VideoError("video: " + what + ": " + AvErrorText(err));
}

template <typename T>
T* CheckAlloc(T* p, const std::string& what) {
  if (p == nullptr) throw VideoError("video: cannot allocate " + what);
  return p;
}

struct FormatDeleter {
  void operator()(AVFormatContext* f) const {
    if (f == nullptr) return;
    if (f->pb != nullptr && (f->oformat->flags & AVFMT_NOFILE) == 0) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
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

using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

void QuietFfmpegOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Encoders tried in order when the caller names none.
constexpr std::array<const char*, 3> kVideoEncoderPreference = {"libx264", "libopenh264", "mpeg4"};

const AVCodec* FindVideoEncoder(const std::string& wanted, const AVOutputFormat* format) {
  if (!wanted.empty()) {
    const AVCodec* c = avcodec_find_encoder_by_name(wanted.c_str());
    if (c == nullptr || c->type != AVMEDIA_TYPE_VIDEO) {
      throw VideoError("video: no video encoder named '" + wanted + "'");
    }
    return c;
  }
  for (const char* name : kVideoEncoderPreference) {
    const AVCodec* c = avcodec_find_encoder_by_name(name);
    if (c != nullptr && avformat_query_codec(format, c->id, FF_COMPLIANCE_NORMAL) == 1) return c;
  }
  const AVCodec* c = avcodec_find_encoder(format->video_codec);
  if (c == nullptr) throw VideoError("video: no usable video encoder in this FFmpeg");
  return c;
}

// MPEG-4 part 2 and H.263 carry the time base in 16-bit fields.
bool NeedsShortTimeBase(AVCodecID id) {
  return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_H263 || id == AV_CODEC_ID_H263P ||
         id == AV_CODEC_ID_MSMPEG4V3;
}

bool SupportsSampleFormat(const AVCodec* c, AVSampleFormat fmt) {
  if (c->sample_fmts == nullptr) return true;
  for (const AVSampleFormat* f = c->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == fmt) return true;
  }
  return false;
}

void CheckOptions(const VideoOptions& o) {
  auto bad = [](const std::string& what) { throw std::invalid_argument("video: " + what); };
  if (o.width <= 0 || o.height <= 0 || o.width > kMaxImageSide || o.height > kMaxImageSide) {
    bad("output size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
        " is out of range");
  }
  if (o.width % 2 != 0 || o.height % 2 != 0) {
    bad("output size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
        " must be even in both directions (yuv420p)");
  }
  if (o.audio && (o.sample_rate < 8'000 || o.sample_rate > 192'000)) {
    bad("sample rate " + std::to_string(o.sample_rate) + " is out of range");
  }
  if (o.audio && o.audio_bitrate <= 0) bad("audio bit rate must be positive");
  if (o.crf < 0 || o.crf > 51) bad("crf " + std::to_string(o.crf) + " is outside 0..51");
  if (o.threads < 0 || o.threads > 64) bad("thread count " + std::to_string(o.threads));
}

// Audio is converted this many sample frames at a time.
constexpr int kAudioChunkFrames = 4096;


// Whole-number nearest-neighbour scaling from palette indices straight to yuv420p: each
// palette entry is converted once (BT.601, limited range, the matrix the stream is
// tagged with), each output row is built once per source row and copied for the
// rows that repeat it. Chroma is point-sampled at the top-left luma pixel of its 2x2
// block, as the point scaler samples it. Used when the output is a whole multiple of
// the source in both directions (320x200 to 1600x1200, for one); other sizes go
// through swscale.
void ScaleIndexedToYuv420(const IndexedImage& image, AVFrame& out) {
  std::array<std::uint8_t, 256> y{}, u{}, v{};
  for (std::size_t i = 0; i < 256; ++i) {
    const Rgb8 c = WidenDacEntry(image.palette[i]);
    const int r = c.red, g = c.green, b = c.blue;
    y[i] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    u[i] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    v[i] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
  const int fx = out.width / image.width;
  const int fy = out.height / image.height;
  const auto src = image.pixels;
  for (int sy = 0; sy < image.height; ++sy) {
    const std::uint8_t* row = src.data() + static_cast<std::size_t>(sy) * image.width;
    std::uint8_t* first = out.data[0] + static_cast<std::ptrdiff_t>(sy * fy) * out.linesize[0];
    std::uint8_t* at = first;
    for (int sx = 0; sx < image.width; ++sx, at += fx) std::memset(at, y[row[sx]], static_cast<std::size_t>(fx));
    for (int k = 1; k < fy; ++k) {
      std::memcpy(first + static_cast<std::ptrdiff_t>(k) * out.linesize[0], first,
                  static_cast<std::size_t>(out.width));
    }
  }
  const int chroma_width = (out.width + 1) / 2;
  const int chroma_height = (out.height + 1) / 2;
  int previous_sy = -1;
  for (int cy = 0; cy < chroma_height; ++cy) {
    const int sy = 2 * cy / fy;
    std::uint8_t* urow = out.data[1] + static_cast<std::ptrdiff_t>(cy) * out.linesize[1];
    std::uint8_t* vrow = out.data[2] + static_cast<std::ptrdiff_t>(cy) * out.linesize[2];
    if (sy == previous_sy) {
      std::memcpy(urow, urow - out.linesize[1], static_cast<std::size_t>(chroma_width));
      std::memcpy(vrow, vrow - out.linesize[2], static_cast<std::size_t>(chroma_width));
      continue;
    }
    previous_sy = sy;
    const std::uint8_t* row = src.data() + static_cast<std::size_t>(sy) * image.width;
    for (int cx = 0; cx < chroma_width; ++cx) {
      const std::uint8_t index = row[2 * cx / fx];
      urow[cx] = u[index];
      vrow[cx] = v[index];
    }
  }
}

}  // namespace

struct VideoEncoder::State {
  std::string path;
  VideoOptions options;
  FormatPtr format;
  PacketPtr packet;

  // Video.
  CodecPtr video;
  AVStream* video_stream = nullptr;
  std::string video_name;
  FramePtr yuv;          // encoder input, output size
  SwsPtr scaler;         // PAL8 source -> yuv420p at output size, SWS_POINT
  int source_width = 0;  // size the cached scaler was made for
  int source_height = 0;
  std::array<std::uint32_t, 256> palette_argb{};
  std::uint64_t frames = 0;

  // Audio.
  CodecPtr audio;
  AVStream* audio_stream = nullptr;
  SwrPtr resampler;
  FifoPtr fifo;
  FramePtr audio_frame;
  std::vector<float> planar;  // kAudioChunkFrames per channel
  std::int64_t audio_pts = 0;
  std::uint64_t audio_queued = 0;

  bool finished = false;
  bool failed = false;

  void OpenVideo();
  void OpenAudio();
  void Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
  void DrainFifo(bool final_frame);
};

void VideoEncoder::State::OpenVideo() {
  const AVCodec* codec = FindVideoEncoder(options.video_encoder, format->oformat);
  video_name = codec->name;
  video.reset(CheckAlloc(avcodec_alloc_context3(codec), "video codec context"));
  AVCodecContext* c = video.get();
  c->width = options.width;
  c->height = options.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->sample_aspect_ratio = {1, 1};
  c->framerate = {kVgaFrameRateNum, kVgaFrameRateDen};
  c->time_base = {kVgaFrameRateDen, kVgaFrameRateNum};
  if (NeedsShortTimeBase(codec->id)) {
    av_reduce(&c->time_base.num, &c->time_base.den, kVgaFrameRateDen, kVgaFrameRateNum, 65535);
  }
  c->gop_size = 140;  // a key frame about every two seconds
  c->thread_count = options.threads;
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_SMPTE170M;  // swscale's default: BT.601 matrix, limited range
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_IEC61966_2_1;
  if (video_name == "libx264") {
    Check(av_opt_set(c->priv_data, "preset", options.preset.c_str(), 0), "libx264 preset");
    Check(av_opt_set_int(c->priv_data, "crf", options.crf, 0), "libx264 crf");
  } else if (codec->id == AV_CODEC_ID_MPEG4) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 3;
  } else {
    c->bit_rate = std::int64_t{options.width} * options.height * 4;  // generous fallback
  }
  if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(c, codec, nullptr), "cannot open video encoder " + video_name);

  video_stream = CheckAlloc(avformat_new_stream(format.get(), nullptr), "video stream");
  video_stream->time_base = c->time_base;
  video_stream->avg_frame_rate = c->framerate;
  Check(avcodec_parameters_from_context(video_stream->codecpar, c), "video stream parameters");

  yuv.reset(CheckAlloc(av_frame_alloc(), "video frame"));
  yuv->format = AV_PIX_FMT_YUV420P;
  yuv->width = options.width;
  yuv->height = options.height;
  Check(av_frame_get_buffer(yuv.get(), 0), "video frame buffer");
}

void VideoEncoder::State::OpenAudio() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) throw VideoError("video: no AAC encoder in this FFmpeg");
  if (!SupportsSampleFormat(codec, AV_SAMPLE_FMT_FLTP)) {
    throw VideoError(std::string("video: AAC encoder ") + codec->name + " does not take FLTP");
  }
  audio.reset(CheckAlloc(avcodec_alloc_context3(codec), "audio codec context"));
  AVCodecContext* c = audio.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = options.sample_rate;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;  // swr wants it non-const
  Check(av_channel_layout_copy(&c->ch_layout, &stereo), "audio channel layout");
  c->bit_rate = options.audio_bitrate;
  c->time_base = {1, options.sample_rate};
  if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(c, codec, nullptr), "cannot open AAC encoder");
  if (c->frame_size <= 0) throw VideoError("video: AAC encoder reports no frame size");

  audio_stream = CheckAlloc(avformat_new_stream(format.get(), nullptr), "audio stream");
  audio_stream->time_base = c->time_base;
  Check(avcodec_parameters_from_context(audio_stream->codecpar, c), "audio stream parameters");

  SwrContext* swr = nullptr;
  Check(swr_alloc_set_opts2(&swr, &c->ch_layout, AV_SAMPLE_FMT_FLTP, c->sample_rate, &stereo,
                            AV_SAMPLE_FMT_S16, options.sample_rate, 0, nullptr),
        "audio converter");
  resampler.reset(swr);
  Check(swr_init(swr), "audio converter");

  fifo.reset(
      CheckAlloc(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, c->frame_size * 4), "audio FIFO"));
  audio_frame.reset(CheckAlloc(av_frame_alloc(), "audio frame"));
  audio_frame->format = AV_SAMPLE_FMT_FLTP;
  audio_frame->sample_rate = c->sample_rate;
  audio_frame->nb_samples = c->frame_size;
  Check(av_channel_layout_copy(&audio_frame->ch_layout, &c->ch_layout), "audio frame layout");
  Check(av_frame_get_buffer(audio_frame.get(), 0), "audio frame buffer");
  planar.assign(static_cast<std::size_t>(kAudioChunkFrames) * 2, 0.0f);
}

// Sends one frame (or the flush request, null) and writes every packet that comes out.
void VideoEncoder::State::Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
  Check(avcodec_send_frame(codec, frame), "encoding");
  for (;;) {
    const int err = avcodec_receive_packet(codec, packet.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    Check(err, "encoding");
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;  // one frame
    av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    const int written = av_interleaved_write_frame(format.get(), packet.get());
    av_packet_unref(packet.get());
    Check(written, "writing '" + path + "'");
  }
}

void VideoEncoder::State::DrainFifo(bool final_frame) {
  const int frame_size = audio->frame_size;
  while (av_audio_fifo_size(fifo.get()) >= frame_size ||
         (final_frame && av_audio_fifo_size(fifo.get()) > 0)) {
    Check(av_frame_make_writable(audio_frame.get()), "audio frame");
    const int n = std::min(frame_size, av_audio_fifo_size(fifo.get()));
    const int got = av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(audio_frame->data), n);
    if (got != n) throw VideoError("video: audio FIFO read short");
    if (n < frame_size) {
      av_samples_set_silence(audio_frame->data, n, frame_size - n, 2, AV_SAMPLE_FMT_FLTP);
    }
    audio_frame->nb_samples = frame_size;
    audio_frame->pts = audio_pts;
    audio_pts += frame_size;
    Encode(audio.get(), audio_stream, audio_frame.get());
  }
}

VideoEncoder::VideoEncoder(const std::string& path, const VideoOptions& options)
    : state_(std::make_unique<State>()) {
  QuietFfmpegOnce();
  CheckOptions(options);
  State& s = *state_;
  s.path = path;
  s.options = options;

  AVFormatContext* raw = nullptr;
  Check(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()), "MP4 muxer");
  s.format.reset(raw);
  s.packet.reset(CheckAlloc(av_packet_alloc(), "packet"));

  s.OpenVideo();
  if (options.audio) s.OpenAudio();

  Check(avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot open '" + path + "'");
  Check(avformat_write_header(s.format.get(), nullptr), "writing the header of '" + path + "'");
}

VideoEncoder::~VideoEncoder() {
  if (state_ && !state_->finished && !state_->failed) {
    try {
      Finish();
    } catch (const std::exception&) {
      // Destructors must not throw; Finish() reports the same error when called.
    }
  }
}

void VideoEncoder::AddFrame(const IndexedImage& image) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("video: AddFrame after Finish");
  CheckIndexedImage(image);
  try {
    const bool whole_multiple = s.options.width % image.width == 0 &&
                                s.options.height % image.height == 0 &&
                                (s.options.height / image.height) % 2 == 0;
    if (whole_multiple) {
      Check(av_frame_make_writable(s.yuv.get()), "video frame");
      ScaleIndexedToYuv420(image, *s.yuv);
      s.yuv->pts = static_cast<std::int64_t>(s.frames);
      s.Encode(s.video.get(), s.video_stream, s.yuv.get());
      ++s.frames;
      return;
    }
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
      const Rgb8 c = WidenDacEntry(image.palette[i]);
      s.palette_argb[i] = 0xFF00'0000u | (std::uint32_t{c.red} << 16) |
                          (std::uint32_t{c.green} << 8) | std::uint32_t{c.blue};
    }
    if (!s.scaler || image.width != s.source_width || image.height != s.source_height) {
      s.scaler.reset(sws_getContext(image.width, image.height, AV_PIX_FMT_PAL8, s.options.width,
                                    s.options.height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                                    nullptr, nullptr));
      if (!s.scaler) throw VideoError("video: cannot make the nearest-neighbour scaler");
      s.source_width = image.width;
      s.source_height = image.height;
    }
    // PAL8 carries its palette as 256 native-endian 0xAARRGGBB words in plane 1.
    const std::array<const std::uint8_t*, 4> src = {
        image.pixels.data(), reinterpret_cast<const std::uint8_t*>(s.palette_argb.data()), nullptr,
        nullptr};
    const std::array<int, 4> src_stride = {image.width, 0, 0, 0};
    Check(av_frame_make_writable(s.yuv.get()), "video frame");
    const int rows = sws_scale(s.scaler.get(), src.data(), src_stride.data(), 0, image.height,
                               s.yuv->data, s.yuv->linesize);
    if (rows != s.options.height) Check(rows < 0 ? rows : AVERROR_BUG, "scaling a frame");
    s.yuv->pts = static_cast<std::int64_t>(s.frames);
    s.Encode(s.video.get(), s.video_stream, s.yuv.get());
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
  try {
    const std::size_t total = interleaved_stereo.size() / 2;
    std::size_t done = 0;
    while (done < total) {
      const int n = static_cast<int>(std::min<std::size_t>(kAudioChunkFrames, total - done));
      const std::uint8_t* in =
          reinterpret_cast<const std::uint8_t*>(interleaved_stereo.data() + done * 2);
      std::array<std::uint8_t*, 2> out = {
          reinterpret_cast<std::uint8_t*>(s.planar.data()),
          reinterpret_cast<std::uint8_t*>(s.planar.data() + kAudioChunkFrames)};
      const int converted = swr_convert(s.resampler.get(), out.data(), kAudioChunkFrames, &in, n);
      Check(converted, "converting audio");
      if (converted > 0) {
        const int wrote =
            av_audio_fifo_write(s.fifo.get(), reinterpret_cast<void**>(out.data()), converted);
        Check(wrote, "buffering audio");
      }
      done += static_cast<std::size_t>(n);
      s.audio_queued += static_cast<std::uint64_t>(n);
      s.DrainFifo(false);
    }
  } catch (...) {
    s.failed = true;
    throw;
  }
}

void VideoEncoder::Finish() {
  State& s = *state_;
  if (s.finished) return;
  if (s.failed) throw std::logic_error("video: Finish after an earlier error");
  s.finished = true;
  try {
    if (s.audio) {
      s.DrainFifo(true);
      s.Encode(s.audio.get(), s.audio_stream, nullptr);
    }
    s.Encode(s.video.get(), s.video_stream, nullptr);
    Check(av_write_trailer(s.format.get()), "writing the trailer of '" + s.path + "'");
    Check(avio_closep(&s.format->pb), "closing '" + s.path + "'");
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

}  // namespace demopack

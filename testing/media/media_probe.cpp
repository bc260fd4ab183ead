#include "testing/media/media_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/av_handles.h"

namespace demopack::test {
namespace {

struct InputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using host::av::CodecPtr;

// Returns null when no decoder exists for the codec or when setting it up fails; ProbeMedia turns
// that into a test failure.
CodecPtr OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0 ||
      avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

MediaFacts ProbeMedia(const std::filesystem::path& path, const VideoFrameVisitor& visit) {
  MediaFacts facts;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.string().c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return facts;
  }
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) {
    ADD_FAILURE() << "no stream info in " << path;
    return facts;
  }

  int video_index = -1, audio_index = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++facts.video_streams;
      video_index = static_cast<int>(i);
      facts.video_codec = s->codecpar->codec_id;
      facts.width = s->codecpar->width;
      facts.height = s->codecpar->height;
      facts.frame_rate = s->avg_frame_rate;
      facts.video_time_base = s->time_base;
      // As a player takes it: the container's, else the codec's.
      facts.sample_aspect_ratio = av_guess_sample_aspect_ratio(input.get(), input->streams[i], nullptr);
      if (s->duration != AV_NOPTS_VALUE) {
        facts.video_duration_seconds = static_cast<double>(s->duration) * av_q2d(s->time_base);
      }
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++facts.audio_streams;
      audio_index = static_cast<int>(i);
      facts.audio_codec = s->codecpar->codec_id;
      facts.sample_rate = s->codecpar->sample_rate;
      facts.channels = s->codecpar->ch_layout.nb_channels;
    }
  }

  CodecPtr video = video_index >= 0 ? OpenDecoder(input->streams[video_index]) : nullptr;
  CodecPtr audio = audio_index >= 0 ? OpenDecoder(input->streams[audio_index]) : nullptr;
  if (video_index >= 0 && !video) ADD_FAILURE() << "cannot open the video decoder";
  if (audio_index >= 0 && !audio) ADD_FAILURE() << "cannot open the audio decoder";

  host::av::FramePtr frame(av_frame_alloc());
  host::av::PacketPtr packet(av_packet_alloc());

  auto drain = [&](AVCodecContext* ctx) {
    while (avcodec_receive_frame(ctx, frame.get()) >= 0) {
      if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (visit) visit(facts.video_frames, *frame);
        ++facts.video_frames;
      } else if (frame->format == AV_SAMPLE_FMT_FLTP && frame->ch_layout.nb_channels == 2) {
        const auto* l = reinterpret_cast<const float*>(frame->extended_data[0]);
        const auto* r = reinterpret_cast<const float*>(frame->extended_data[1]);
        facts.left.insert(facts.left.end(), l, l + frame->nb_samples);
        facts.right.insert(facts.right.end(), r, r + frame->nb_samples);
      } else if (frame->format == AV_SAMPLE_FMT_S16 && frame->ch_layout.nb_channels == 2) {
        const auto* pcm = reinterpret_cast<const std::int16_t*>(frame->extended_data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) {
          facts.pcm.push_back(pcm[2 * i]);
          facts.pcm.push_back(pcm[2 * i + 1]);
          facts.left.push_back(static_cast<float>(pcm[2 * i]) / 32768.0f);
          facts.right.push_back(static_cast<float>(pcm[2 * i + 1]) / 32768.0f);
        }
      } else {
        ADD_FAILURE() << "unexpected decoded audio format " << frame->format;
      }
      av_frame_unref(frame.get());
    }
  };

  while (av_read_frame(input.get(), packet.get()) >= 0) {
    AVCodecContext* ctx = packet->stream_index == video_index   ? video.get()
                          : packet->stream_index == audio_index ? audio.get()
                                                                : nullptr;
    if (ctx != nullptr && avcodec_send_packet(ctx, packet.get()) >= 0) drain(ctx);
    av_packet_unref(packet.get());
  }
  for (AVCodecContext* ctx : {video.get(), audio.get()}) {
    if (ctx != nullptr) {
      avcodec_send_packet(ctx, nullptr);
      drain(ctx);
    }
  }
  return facts;
}

}  // namespace demopack::test

namespace demopack::test {

std::vector<StoredPacket> ReadPackets(const std::filesystem::path& path) {
  std::vector<StoredPacket> packets;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.string().c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return packets;
  }
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  host::av::PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // Covers the payload only, not the timestamps; the 32-bit product wraps, as the hash requires.
    std::uint32_t sum = 2166136261u;  // FNV-1a
    for (int i = 0; i < packet->size; ++i) sum = (sum ^ packet->data[i]) * 16777619u;
    packets.push_back({packet->stream_index, packet->pts, packet->dts, packet->size, sum});
    av_packet_unref(packet.get());
  }
  return packets;
}

}  // namespace demopack::test

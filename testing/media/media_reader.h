/*
 * Summarises a recorded file in one pass over its packets. Video is measured from the stored
 * packets alone, without decoding, while audio packets go through a decoder so that their samples
 * can be counted and their loudness summed. The stream loop must run first, because it sets the
 * indices by which packets are sorted and the decoder is chosen. If the file cannot be opened, the
 * running test fails and the summary stays at its defaults.
 */
#pragma once
// Reads a recorded file back with libavformat: its streams, how many video frames it
// holds, how long they last, and the decoded sound's length and loudness.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace demopack::frontend_test {

struct MediaSummary {
  int video_streams = 0;
  int audio_streams = 0;
  int width = 0, height = 0;
  AVRational frame_rate{0, 1};
  std::int64_t video_packets = 0;
  double video_seconds = 0;        // last packet's end
  std::int64_t audio_samples = 0;  // per channel, decoded
  int sample_rate = 0;
  double audio_rms = 0;  // of all decoded samples, full scale 1.0
};

inline MediaSummary ReadMedia(const std::filesystem::path& path) {
  MediaSummary m;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return m;
  }
  avformat_find_stream_info(format, nullptr);
  int video = -1, audio = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const auto* par = format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++m.video_streams;
      video = static_cast<int>(i);
      m.width = par->width;
      m.height = par->height;
      m.frame_rate = format->streams[i]->avg_frame_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++m.audio_streams;
      audio = static_cast<int>(i);
      m.sample_rate = par->sample_rate;
    }
  }
  AVCodecContext* decoder = nullptr;
  if (audio >= 0) {
    const auto* par = format->streams[audio]->codecpar;
    decoder = avcodec_alloc_context3(avcodec_find_decoder(par->codec_id));
    avcodec_parameters_to_context(decoder, par);
    avcodec_open2(decoder, avcodec_find_decoder(par->codec_id), nullptr);
  }
  double sum_squares = 0;
  // Counts samples over all channels, unlike audio_samples: a stereo frame of 1024 samples adds
  // 1024 there and 2048 here.
  std::int64_t values = 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      m.audio_samples += frame->nb_samples;
      for (int ch = 0; ch < frame->ch_layout.nb_channels; ++ch) {
        const auto* data = reinterpret_cast<const float*>(frame->extended_data[ch]);
        for (int s = 0; s < frame->nb_samples; ++s) {
          sum_squares += static_cast<double>(data[s]) * data[s];
          ++values;
        }
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      ++m.video_packets;
      const auto tb = format->streams[video]->time_base;
      const double end = static_cast<double>(packet->pts + packet->duration) * av_q2d(tb);
      // Packets arrive in decoding order, which can differ from presentation order, so the largest
      // end is kept rather than the last one read. With a time base of 1/70, pts 69 and duration 1
      // end at 1.0 s.
      m.video_seconds = std::max(m.video_seconds, end);
    } else if (packet->stream_index == audio && decoder != nullptr) {
      avcodec_send_packet(decoder, packet);
      drain();
    }
    av_packet_unref(packet);
  }
  if (decoder != nullptr) {
    // The null packet ends the input; without this flush, samples still held in the decoder would
    // be missing from the length and the loudness.
    avcodec_send_packet(decoder, nullptr);
    drain();
  }
  // Without decoded samples the loudness is 0, which avoids dividing zero by zero.
  m.audio_rms = values > 0 ? std::sqrt(sum_squares / static_cast<double>(values)) : 0;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return m;
}

}  // namespace demopack::frontend_test

#pragma once
// Reads a recorded file back with libavformat/libavcodec and collects what the tests
// check: streams, codecs, sizes, rates, every decoded video frame and all the audio.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace demopack::test {

struct MediaFacts {
  int video_streams = 0;
  int audio_streams = 0;
  AVCodecID video_codec = AV_CODEC_ID_NONE;
  AVCodecID audio_codec = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  AVRational frame_rate{0, 1};
  AVRational video_time_base{0, 1};
  AVRational sample_aspect_ratio{0, 1};
  double video_duration_seconds = 0;
  int video_frames = 0;  // decoded
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> left, right;  // decoded audio
  // The decoded audio as 16-bit interleaved stereo, when the decoder gives 16-bit
  // samples (a lossless codec such as FLAC); empty otherwise.
  std::vector<std::int16_t> pcm;
};

// Called for each decoded video frame in presentation order, with its index.
using VideoFrameVisitor = std::function<void(int index, const AVFrame& frame)>;

// Fails the current test (and returns what it has) when the file cannot be read.
MediaFacts ProbeMedia(const std::filesystem::path& path, const VideoFrameVisitor& visit = {});

}  // namespace demopack::test

namespace demopack::test {

// One packet as the file stores it, in file order.
struct StoredPacket {
  int stream = 0;
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  int size = 0;
  std::uint32_t checksum = 0;  // of the payload
  friend bool operator==(const StoredPacket&, const StoredPacket&) = default;
};

// Every packet of the file in the order the demuxer reads them.
std::vector<StoredPacket> ReadPackets(const std::filesystem::path& path);

}  // namespace demopack::test

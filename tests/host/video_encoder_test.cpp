/*
 * Encodes generated palette pictures and sine tones into files in a scratch folder, then opens
 * those files again and compares what they hold with what went in. Pictures come from SourceFrame
 * or PatternFrame and sound from Tone; ProbeMedia hands decoded frames to a callback, while
 * ReadPackets and ReadStreamTags look at packets and tags. A file has to be finished before it is
 * read, so most tests call Finish or keep the encoder in an inner scope whose end finishes it. The
 * parameterised suites repeat one check over several encoders, containers, sizes or colour
 * layouts.
 */
#include "host/video_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <ostream>
#include <vector>

#include "testing/media/media_probe.h"
#include "testing/scratch_dir.h"

namespace demopack {
namespace {

// A duration is the inverse of the rate, hence Den over Num. The double keeps the fraction: a
// frame lasts about 14 ms, which integer division would turn into 0.
constexpr double kFrameSeconds = double{kVgaFrameRateDen} / kVgaFrameRateNum;

// A source frame that owns its pixels.
struct SourceFrame {
  std::vector<std::uint8_t> pixels;
  // Views the vector above, so whatever is written to pixels shows here at once. Moving a
  // SourceFrame keeps the view valid because the vector's buffer moves along; a copy would still
  // view the original's pixels, and resizing pixels would leave the view behind.
  IndexedImage image;

  // The vector gets its full size before image takes its view. All pixels start at index 0, which
  // the empty palette makes black.
  SourceFrame(int width, int height) : pixels(std::size_t(width) * height, 0) {
    image = {width, height, pixels, {}};
  }
  // Sets columns x0 up to but not including x1, over the full height.
  void Fill(int x0, int x1, std::uint8_t index) {
    for (int y = 0; y < image.height; ++y) {
      for (int x = x0; x < x1; ++x) pixels[std::size_t(y) * image.width + x] = index;
    }
  }
};

// Frame n: the left half is grey level Grey(n), the right half its opposite, so every
// frame differs from its neighbours and its position in the file can be checked.
std::uint8_t Grey(int n) {
  // Stays within the DAC's 0 to 63. As 5 and 64 share no factor, a level comes back only after 64
  // frames: frame 12 is 60, frame 13 is 65 % 64 = 1.
  return static_cast<std::uint8_t>((n * 5) % 64);
}

// The picture frame n shows: most pictures change every frame, every fourth one is
// held for a second frame.
int Shown(int n) {
  // Frames 0 to 7 show pictures 0, 1, 2, 2, 4, 5, 6, 6. A held picture must still take up a frame
  // of its own in the file, or every later index would be off.
  return n % 4 == 3 ? n - 1 : n;
}

// The pixel indices are the same for every n and just the palette changes, so an encoder that
// looked for changes in the pixels alone would repeat the first picture.
SourceFrame PatternFrame(int n) {
  SourceFrame f(320, 200);
  f.Fill(0, 160, 1);
  f.Fill(160, 320, 2);
  const std::uint8_t g = Grey(n);
  f.image.palette[1] = {g, g, g};
  f.image.palette[2] = {static_cast<std::uint8_t>(63 - g), static_cast<std::uint8_t>(63 - g),
                        static_cast<std::uint8_t>(63 - g)};
  return f;
}

// Limited-range luma of a grey 6-bit level.
double ExpectedLuma(std::uint8_t six_bit) {
  // Level 63 widens to 255 and gives 16 + 219 = 235, level 0 gives 16.
  return 16.0 + 219.0 * WidenDacComponent(six_bit) / 255.0;
}

// Rows are linesize bytes apart, which can be more than the width. This reads one byte per sample,
// so it fits 8-bit planar YUV frames.
std::uint8_t LumaAt(const AVFrame& frame, int x, int y) {
  return frame.data[0][static_cast<std::ptrdiff_t>(y) * frame.linesize[0] + x];
}
// Takes luma coordinates and halves both, which is right for 4:2:0 alone; tests with full chroma
// index plane 1 themselves.
std::uint8_t BlueDifferenceAt(const AVFrame& frame, int x, int y) {
  return frame.data[1][static_cast<std::ptrdiff_t>(y / 2) * frame.linesize[1] + x / 2];
}

// Left channel 440 Hz, right channel 660 Hz at half the amplitude.
std::vector<std::int16_t> Tone(std::size_t first_frame, std::size_t frames) {
  // Interleaved stereo, two samples per audio frame. The time comes from the absolute position
  // first_frame + i, so pieces made by separate calls join without a jump in phase.
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / 48'000.0;
    out[i * 2] = static_cast<std::int16_t>(16'000 * std::sin(2 * std::numbers::pi * 440 * t));
    out[i * 2 + 1] = static_cast<std::int16_t>(8'000 * std::sin(2 * std::numbers::pi * 660 * t));
  }
  return out;
}

struct ToneFacts {
  double rms = 0;
  double frequency = 0;
};

// Over [begin, end): root mean square, and frequency from rising zero crossings.
ToneFacts Analyse(const std::vector<float>& s, std::size_t begin, std::size_t end) {
  // A sine crosses zero upwards once per cycle, so crossings per second are its frequency. One
  // crossing too many or too few over the 87,808 samples used below shifts the result by about
  // 0.55 Hz. The range must not be empty, as its length is the divisor, and the first sample has
  // no predecessor to compare with.
  ToneFacts f;
  double sum = 0;
  int rising = 0;
  for (std::size_t i = begin; i < end; ++i) {
    sum += double{s[i]} * s[i];
    if (i > begin && s[i - 1] < 0 && s[i] >= 0) ++rising;
  }
  f.rms = std::sqrt(sum / static_cast<double>(end - begin));
  f.frequency = rising * 48'000.0 / static_cast<double>(end - begin);
  return f;
}

struct EncoderCase {
  const char* name;  // as passed in the options; "" is the default choice
  AVCodecID codec;
  // Largest accepted difference in 8-bit luma steps; the MPEG-4 case is given twice the room of
  // the H.264 one.
  double luma_tolerance;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it instead of
// its raw bytes.
void PrintTo(const EncoderCase& c, std::ostream* os) {
  *os << (c.name[0] != '\0' ? c.name : "default encoder") << ", luma within " << c.luma_tolerance;
}

class VideoEncoderRun : public ::testing::TestWithParam<EncoderCase> {
 protected:
  // A new fixture is built for each test, so the tests can use fixed file names without meeting
  // each other's files.
  test::ScratchDir dir_;
};

TEST_P(VideoEncoderRun, FramesToneAndTimingSurviveTheRoundTrip) {
  const EncoderCase param = GetParam();
  // The default choice has an empty name that cannot be looked up, so the H.264 case asks for
  // libx264 instead and is skipped where that is absent.
  if (avcodec_find_encoder_by_name(param.codec == AV_CODEC_ID_H264 ? "libx264" : param.name) ==
      nullptr) {
    GTEST_SKIP() << "encoder not in this FFmpeg";
  }
  const auto path = dir_.File("run.mp4");
  constexpr int kFrames = 140;
  constexpr std::size_t kAudioFrames = 96'000;  // 2 s
  {
    VideoOptions options;
    options.width = 640;
    options.height = 400;
    options.video_encoder = param.name;
    VideoEncoder encoder(path.string(), options);
    std::size_t audio_done = 0;
    for (int n = 0; n < kFrames; ++n) {
      encoder.AddFrame(PatternFrame(Shown(n)).image);
      // Uneven pieces, about one video frame's worth each, then the rest at the end.
      const std::size_t piece =
          std::min<std::size_t>(n % 3 == 0 ? 1 : 1000, kAudioFrames - audio_done);
      encoder.AddAudio(Tone(audio_done, piece));
      audio_done += piece;
    }
    // The loop has sent 47 pieces of 1 and 93 of 1000, 93,047 audio frames in all. This call adds
    // the other 2,953 after the last picture, so the encoder must take sound that runs behind the
    // video.
    encoder.AddAudio(Tone(audio_done, kAudioFrames - audio_done));
    EXPECT_EQ(encoder.frames_written(), std::uint64_t{kFrames});
    EXPECT_EQ(encoder.audio_frames_queued(), kAudioFrames);
    encoder.Finish();
  }

  std::vector<int> bad_frames;
  const test::MediaFacts facts = test::ProbeMedia(path, [&](int index, const AVFrame& frame) {
    const double left = ExpectedLuma(Grey(Shown(index)));
    const double right = ExpectedLuma(static_cast<std::uint8_t>(63 - Grey(Shown(index))));
    // The picture is doubled to 640x400, which puts the edge between the halves at x = 320. Both
    // points are the centres of their halves, well away from the blur a lossy codec leaves at that
    // edge.
    if (std::abs(LumaAt(frame, 160, 200) - left) > param.luma_tolerance ||
        std::abs(LumaAt(frame, 480, 200) - right) > param.luma_tolerance) {
      bad_frames.push_back(index);
    }
  });
  EXPECT_EQ(facts.video_streams, 1);
  EXPECT_EQ(facts.audio_streams, 1);
  EXPECT_EQ(facts.video_codec, param.codec);
  EXPECT_EQ(facts.audio_codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(facts.width, 640);
  EXPECT_EQ(facts.height, 400);
  EXPECT_EQ(facts.video_frames, kFrames);
  // The message is evaluated only when the check fails, and then bad_frames has a first entry.
  EXPECT_TRUE(bad_frames.empty()) << bad_frames.size() << " frames off, first " << bad_frames[0];
  EXPECT_NEAR(av_q2d(facts.frame_rate), 1.0 / kFrameSeconds, 1e-3);
  // Half a frame of tolerance, so a single missing or extra frame already fails.
  EXPECT_NEAR(facts.video_duration_seconds, kFrames * kFrameSeconds, kFrameSeconds / 2);

  EXPECT_EQ(facts.sample_rate, 48'000);
  EXPECT_EQ(facts.channels, 2);
  // An ASSERT, since Analyse below indexes the samples nearly up to kAudioFrames and must not run
  // on a shorter vector.
  ASSERT_GE(facts.left.size(), kAudioFrames);
  EXPECT_LE(facts.left.size(), kAudioFrames + 1024);  // at most the padding of the last frame
  // Leaves out 4096 samples at each end, so that the start and the end of the coded sound do not
  // weigh on the figures.
  const ToneFacts left = Analyse(facts.left, 4096, kAudioFrames - 4096);
  const ToneFacts right = Analyse(facts.right, 4096, kAudioFrames - 4096);
  // A sine's RMS is its peak divided by the square root of 2: about 0.345 on the left and 0.173 on
  // the right. With different levels and pitches, swapped or mixed channels fail.
  EXPECT_NEAR(left.rms, 16'000 / 32'768.0 / std::numbers::sqrt2, 0.03);
  EXPECT_NEAR(right.rms, 8'000 / 32'768.0 / std::numbers::sqrt2, 0.02);
  EXPECT_NEAR(left.frequency, 440, 5);
  EXPECT_NEAR(right.frequency, 660, 5);
}

INSTANTIATE_TEST_SUITE_P(Encoders, VideoEncoderRun,
                         ::testing::Values(EncoderCase{"", AV_CODEC_ID_H264, 3},
                                           EncoderCase{"mpeg4", AV_CODEC_ID_MPEG4, 6}),
                         [](const auto& test_info) {
                           // GoogleTest does not accept an empty name for a test instance, so the
                           // default choice gets a word.
                           const char* name = test_info.param.name;
                           return std::string(name[0] != '\0' ? name : "default");
                         });

// For tests where the picture hardly matters: few pixels to encode, everything but size and sound
// left at its default.
VideoOptions Small(bool audio) {
  VideoOptions o;
  o.width = 32;
  o.height = 32;
  o.audio = audio;
  return o;
}

class VideoEncoderTest : public ::testing::Test {
 protected:
  test::ScratchDir dir_;
};

TEST_F(VideoEncoderTest, DefaultsTo1600x1200H264AndKeepsBigPixelsSharp) {
  // A checkerboard of single pure red and pure blue pixels, 5x6 output pixels each.
  // Chroma subsampled before upscaling would turn every square the same purple.
  SourceFrame f(320, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) f.pixels[std::size_t(y) * 320 + x] = ((x + y) % 2) ? 2 : 1;
  }
  f.image.palette[1] = {63, 0, 0};
  f.image.palette[2] = {0, 0, 63};
  const auto path = dir_.File("big.mp4");
  {
    VideoOptions options;
    options.audio = false;
    VideoEncoder encoder(path.string(), options);
    if (avcodec_find_encoder_by_name("libx264") != nullptr) {
      // The default name is checked only where libx264 exists; the picture checks below run either
      // way.
      EXPECT_EQ(encoder.video_encoder_name(), "libx264");
    }
    for (int n = 0; n < 3; ++n) encoder.AddFrame(f.image);
    encoder.Finish();
  }
  // BT.601 limited range: red is Y 81, Cb 90; blue is Y 41, Cb 240.
  int wrong_squares = 0;
  const auto facts = test::ProbeMedia(path, [&](int index, const AVFrame& frame) {
    if (index != 1) return;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        // The centre of the 5x6 square. The 2x2 block behind the chroma sample there lies wholly
        // inside the square: for x = 1 the square spans columns 5 to 9, cx is 7 and the block
        // covers columns 6 and 7.
        const int cx = x * 5 + 2, cy = y * 6 + 3;
        const int cb = BlueDifferenceAt(frame, cx, cy);
        const int luma = LumaAt(frame, cx, cy);
        const bool red = (x + y) % 2 == 0;
        // A purple blend would have Cb near 165 and Y near 61, which is 75 and 20 away from either
        // colour and far outside these limits.
        if (std::abs(cb - (red ? 90 : 240)) > 20 || std::abs(luma - (red ? 81 : 41)) > 8) {
          ++wrong_squares;
        }
      }
    }
  });
  EXPECT_EQ(facts.width, 1600);
  EXPECT_EQ(facts.height, 1200);
  EXPECT_EQ(facts.video_frames, 3);
  EXPECT_EQ(facts.audio_streams, 0);
  EXPECT_EQ(wrong_squares, 0);
}

TEST_F(VideoEncoderTest, AnySourceSizeIsScaledToTheOutput) {
  const auto path = dir_.File("sizes.mp4");
  struct Size {
    int width, height;
  };
  // Covers shrinking, growing by a fraction (7 columns into 96), a single pixel, and a return to
  // an earlier size, which fails if the encoder keeps scaling state from the frame before.
  const Size sizes[] = {{320, 200}, {640, 400}, {7, 3}, {320, 200}, {1, 1}};
  {
    VideoOptions options;
    options.width = 96;
    options.height = 60;
    options.audio = false;
    VideoEncoder encoder(path.string(), options);
    for (const Size s : sizes) {
      SourceFrame f(s.width, s.height);
      f.Fill(0, s.width, 7);
      f.image.palette[7] = {63, 63, 63};
      encoder.AddFrame(f.image);
    }
  }  // the destructor finishes the file
  std::vector<int> luma;
  const auto facts = test::ProbeMedia(
      path, [&](int, const AVFrame& frame) { luma.push_back(LumaAt(frame, 48, 30)); });
  EXPECT_EQ(facts.width, 96);
  EXPECT_EQ(facts.height, 60);
  EXPECT_EQ(facts.video_frames, 5);
  // White is 235 in limited range. The frame count above makes sure this loop has five values to
  // look at.
  for (const int y : luma) EXPECT_NEAR(y, 235, 3);
}

TEST_F(VideoEncoderTest, BadOptionsAreRejectedBeforeAnyFileIsMade) {
  struct Case {
    const char* what;
    VideoOptions options;
  };
  // Starts from the defaults and applies one change, so a case is refused for that change and
  // nothing else. The sizes are chosen to match: 3842 and 2882 are even and just above the largest
  // size, so they cannot fail for being odd.
  auto with = [](auto change) {
    VideoOptions o;
    change(o);
    return o;
  };
  const Case cases[] = {
      {"odd width", with([](VideoOptions& o) { o.width = 1601; })},
      {"odd height", with([](VideoOptions& o) { o.height = 1199; })},
      {"zero width", with([](VideoOptions& o) { o.width = 0; })},
      {"negative size", with([](VideoOptions& o) { o.width = o.height = -2; })},
      {"huge size", with([](VideoOptions& o) { o.width = 1 << 20; })},
      {"quality above 63", with([](VideoOptions& o) { o.quality = 64; })},
      {"quality above libx264's 51", with([](VideoOptions& o) { o.quality = 52; })},
      {"too wide", with([](VideoOptions& o) { o.width = 3842; })},
      {"too tall", with([](VideoOptions& o) { o.height = 2882; })},
      {"sample rate", with([](VideoOptions& o) { o.sample_rate = 0; })},
      {"threads", with([](VideoOptions& o) { o.threads = -1; })},
  };
  const auto path = dir_.File("never.mp4");
  for (const auto& c : cases) {
    EXPECT_THROW(VideoEncoder(path.string(), c.options), std::invalid_argument) << c.what;
  }
  // An encoder name that FFmpeg does not know is a VideoError, unlike the bad values above. All
  // these cases share one path, so a single check that it does not exist covers them.
  EXPECT_THROW(VideoEncoder(path.string(),
                            with([](VideoOptions& o) { o.video_encoder = "no-such-encoder"; })),
               VideoError);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The options are good here, so the name is the cause. Only the last extension counts:
  // never.mp4.txt is refused in spite of the .mp4 inside it.
  for (const char* name : {"never.mov", "never", "never.mp4.txt"}) {
    EXPECT_THROW(VideoEncoder(dir_.File(name).string(), Small(false)), std::invalid_argument)
        << name;
    EXPECT_FALSE(std::filesystem::exists(dir_.File(name))) << name;
  }
}

TEST_F(VideoEncoderTest, UnwritablePathGivesFfmpegsReason) {
  const auto path = dir_.File("missing-folder") / "x.mp4";
  try {
    // The output is opened in the constructor, so a caller learns of a bad path before sending any
    // frame.
    VideoEncoder encoder(path.string(), Small(true));
    FAIL() << "expected VideoError";
  } catch (const VideoError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
}

TEST_F(VideoEncoderTest, MisuseIsReported) {
  const auto path = dir_.File("misuse.mp4");
  VideoEncoder encoder(path.string(), Small(false));
  const std::vector<std::int16_t> samples(4, 0);
  // Four samples are two whole stereo frames, so the call is refused because the encoder was made
  // without sound, not for its length.
  EXPECT_THROW(encoder.AddAudio(samples), std::logic_error);
  std::vector<std::uint8_t> pixels(5, 0);
  // 2x3 needs six pixels and gets five. The refused frame must not be counted either.
  EXPECT_THROW(encoder.AddFrame({2, 3, pixels, {}}), std::invalid_argument);
  EXPECT_EQ(encoder.frames_written(), 0u);
  encoder.Finish();
  // A second Finish does nothing, so an explicit call and the destructor's can follow each other.
  encoder.Finish();
  // 1x5 matches the five pixels, so what is refused here is a frame after Finish.
  EXPECT_THROW(encoder.AddFrame({1, 5, pixels, {}}), std::logic_error);
}

TEST_F(VideoEncoderTest, OddSampleCountIsRejected) {
  VideoEncoder encoder(dir_.File("odd.mp4").string(), Small(true));
  // One and a half stereo frames. Nothing is queued from a refused call, not even the whole frame
  // in it.
  const std::vector<std::int16_t> samples(3, 0);
  EXPECT_THROW(encoder.AddAudio(samples), std::invalid_argument);
  EXPECT_EQ(encoder.audio_frames_queued(), 0u);
}

// A short run with sound: each picture shown for two frames, as still scenes repeat
// theirs.
void WriteShortRun(const std::filesystem::path& path, VideoOptions options, int frames = 30) {
  VideoEncoder encoder(path.string(), options);
  std::size_t audio_done = 0;
  for (int n = 0; n < frames; ++n) {
    // n / 2 gives pictures 0, 0, 1, 1 and so on. The 685 audio frames per picture are one video
    // frame's worth at 48 kHz (48,000 / 70.09 is about 684.8), so sound and picture stay level.
    SourceFrame f = PatternFrame(n / 2);
    encoder.AddFrame(f.image);
    if (options.audio) {
      encoder.AddAudio(Tone(audio_done, 685));
      audio_done += 685;
    }
  }
  encoder.Finish();
}

struct ContainerCase {
  const char* file;
  AVCodecID video;
  AVCodecID audio;
};

void PrintTo(const ContainerCase& c, std::ostream* os) {
  *os << c.file;
}

class VideoContainer : public ::testing::TestWithParam<ContainerCase> {
 protected:
  test::ScratchDir dir_;
};

TEST_P(VideoContainer, TheExtensionPicksTheFormatAndItsCodecs) {
  const ContainerCase c = GetParam();
  const auto path = dir_.File(c.file);
  VideoOptions options;
  options.width = 320;
  options.height = 200;
  WriteShortRun(path, options);
  const auto facts = test::ProbeMedia(path);
  EXPECT_EQ(facts.video_codec, c.video);
  EXPECT_EQ(facts.audio_codec, c.audio);
  EXPECT_EQ(facts.video_frames, 30);
  EXPECT_EQ(facts.width, 320);
  EXPECT_NEAR(av_q2d(facts.frame_rate), 1.0 / kFrameSeconds, 1e-3);
  // 30 pieces of 685 are 20,550 samples; up to 1024 may be lost to the codec's own framing.
  EXPECT_GE(facts.left.size(), 30u * 685u - 1024u);
}

// The upper-case name checks that the letter case of the extension does not matter.
INSTANTIATE_TEST_SUITE_P(
    Extensions, VideoContainer,
    ::testing::Values(ContainerCase{"run.mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
                      ContainerCase{"RUN.MKV", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
                      ContainerCase{"run.webm", AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS}),
    [](const auto& test_info) {
      std::string name = test_info.param.file;
      for (char& ch : name) {
        // Instance names may hold letters, digits and underscores, so run.mp4 becomes run_mp4.
        if (ch == '.') ch = '_';
      }
      return name;
    });

// Offset of the first top-level MP4 box of type `type`, or -1.
long BoxOffset(const std::filesystem::path& path, const char* type) {
  // A box starts with a 4-byte big-endian size, which counts the header too, and a 4-byte type.
  // The loop hops from header to header: a 32-byte box at offset 0 puts the next header at 32.
  // Boxes inside other boxes are not searched.
  std::ifstream in(path, std::ios::binary);
  long offset = 0;
  std::array<unsigned char, 8> head{};
  while (in.read(reinterpret_cast<char*>(head.data()), 8)) {
    // Widened before shifting, since a byte promoted to int could be shifted into the sign bit.
    const std::uint32_t size = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                               std::uint32_t{head[2]} << 8 | head[3];
    if (std::memcmp(head.data() + 4, type, 4) == 0) return offset;
    // Sizes 0 (to the end of the file) and 1 (a 64-bit size follows) are not followed. Stopping
    // also keeps a size of 0 from looping on the same header. The type is compared first, so such
    // a box is still found.
    if (size < 8) return -1;
    offset += size;
    in.seekg(offset);
  }
  return -1;
}

TEST_F(VideoEncoderTest, Mp4KeepsItsIndexAtTheFront) {
  const auto path = dir_.File("front.mp4");
  WriteShortRun(path, Small(true));
  const long index = BoxOffset(path, "moov");
  const long media = BoxOffset(path, "mdat");
  // Both must be found before they are compared: a missing index would be -1 and pass the check
  // below.
  ASSERT_GE(index, 0);
  ASSERT_GE(media, 0);
  EXPECT_LT(index, media);
}

TEST_F(VideoEncoderTest, EncoderThreadsLeaveThePacketsAsOneThreadWritesThem) {
  // The same frames and sound through the pipeline and on the caller's thread alone:
  // packet for packet the same file, in the same order.
  for (const auto container : {Container::kMp4, Container::kWebm}) {
    // Made anew for each container, so pipelined is back at its default for the first of the two
    // runs.
    VideoOptions options;
    options.width = 320;
    options.height = 200;
    // Named outright because the two file names have no extension to pick a format from. The
    // second container writes over the first one's files.
    options.container = container;
    options.threads = 2;
    const auto threaded = dir_.File("threaded");
    const auto single = dir_.File("single");
    WriteShortRun(threaded, options, 150);
    options.pipelined = false;
    WriteShortRun(single, options, 150);
    const auto a = test::ReadPackets(threaded);
    const auto b = test::ReadPackets(single);
    // More packets than the 150 pictures, so sound is in the comparison as well; the next check
    // looks for it by stream.
    ASSERT_GT(a.size(), 150u);
    EXPECT_TRUE(std::ranges::any_of(a, [](const auto& p) { return p.stream == 1; }));
    // Ends the test on a difference in length, as the loop indexes b by a's size.
    ASSERT_EQ(a.size(), b.size()) << ContainerName(container);
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i], b[i]) << ContainerName(container) << " packet " << i;
    }
  }
}

TEST_F(VideoEncoderTest, FullChromaKeepsSinglePixelColourEdges) {
  // One-pixel red and blue columns at 1x1: 4:2:0 would average each pair to purple.
  SourceFrame f(320, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) f.pixels[std::size_t(y) * 320 + x] = (x % 2) ? 2 : 1;
  }
  f.image.palette[1] = {63, 0, 0};
  f.image.palette[2] = {0, 0, 63};
  const auto path = dir_.File("sharp.mkv");
  {
    VideoOptions options;
    options.width = 320;
    options.height = 200;
    options.audio = false;
    options.chroma = ChromaLayout::k444;
    options.quality = 0;
    VideoEncoder encoder(path.string(), options);
    for (int n = 0; n < 3; ++n) encoder.AddFrame(f.image);
  }
  // No pixel format has the value -1, so the format check fails if nothing was decoded, a case in
  // which wrong would stay 0.
  int format = -1, wrong = 0;
  test::ProbeMedia(path, [&](int, const AVFrame& frame) {
    format = frame.format;
    for (int x = 0; x < 320; ++x) {
      const int cb = frame.data[1][static_cast<std::ptrdiff_t>(100) * frame.linesize[1] + x];
      // Blue has Cb 240 and red 90. A pair averaged to 165 would miss both by 75.
      if (std::abs(cb - (x % 2 ? 240 : 90)) > 4) ++wrong;
    }
  });
  EXPECT_EQ(format, AV_PIX_FMT_YUV444P);
  EXPECT_EQ(wrong, 0);
}

class LosslessCodec : public ::testing::TestWithParam<const char*> {
 protected:
  test::ScratchDir dir_;
};

// Every 6-bit level in each component, a palette that changes every frame and a
// 640x400 frame among the 320x200 ones: each decodes to the frame buffer through its
// DAC, widened as WidenDacEntry widens it (the 640x400 one every other pixel).
TEST_P(LosslessCodec, EachFrameDecodesToItsPaletteColoursExactly) {
  const char* codec = GetParam();
  if (avcodec_find_encoder_by_name(codec) == nullptr) GTEST_SKIP() << "no " << codec;
  std::vector<SourceFrame> frames;
  for (int n = 0; n < 6; ++n) {
    const int scale = n == 3 ? 2 : 1;
    SourceFrame f(320 * scale, 200 * scale);
    for (int y = 0; y < f.image.height; ++y) {
      for (int x = 0; x < f.image.width; ++x) {
        // Dividing by scale gives each 2x2 block of the large frame one index, so taking every
        // other pixel loses nothing. In frame 3, pixel (10, 4) is 5 + 6 + 3 = 14, the same as (5,
        // 2) would be at the small size.
        f.pixels[std::size_t(y) * f.image.width + x] =
            static_cast<std::uint8_t>((x / scale + 3 * (y / scale) + n) % 256);
      }
    }
    for (int i = 0; i < 256; ++i) {
      // Over the 256 entries each component runs through all 64 levels. Entries 64 apart share red
      // and blue but differ by 16 steps in green, so mixing them up shows. With n = 1, entry 5 is
      // {6, 8, 58}.
      f.image.palette[std::size_t(i)] = {static_cast<std::uint8_t>((i + n) % 64),
                                         static_cast<std::uint8_t>((i / 4 + 7 * n) % 64),
                                         static_cast<std::uint8_t>((63 - i % 64))};
    }
    // A move, so that image goes on viewing the same buffer inside the vector.
    frames.push_back(std::move(f));
  }
  const auto path = dir_.File("exact.mkv");
  {
    VideoOptions options;
    options.width = 320;
    options.height = 200;
    options.lossless = true;
    options.video_encoder = codec;
    options.audio = false;
    VideoEncoder encoder(path.string(), options);
    for (const auto& f : frames) encoder.AddFrame(f.image);
    encoder.Finish();
  }
  std::vector<int> wrong;
  const auto facts = test::ProbeMedia(path, [&](int index, const AVFrame& frame) {
    const auto& f = frames[static_cast<std::size_t>(index)];
    const int scale = f.image.width / 320;
    int bad = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        const auto pixel = f.pixels[std::size_t(y * scale) * f.image.width + x * scale];
        const Rgb8 want = WidenDacEntry(f.image.palette[pixel]);
        const auto at = [&](int plane, int offset) {
          return frame.data[plane][static_cast<std::ptrdiff_t>(y) * frame.linesize[plane] + offset];
        };
        // GBRP keeps green, blue and red in planes 0, 1 and 2. The other layout is taken as four
        // bytes per pixel in the order blue, green, red, unused.
        const Rgb8 got = frame.format == AV_PIX_FMT_GBRP
                             ? Rgb8{at(2, x), at(0, x), at(1, x)}
                             : Rgb8{at(0, 4 * x + 2), at(0, 4 * x + 1), at(0, 4 * x)};
        bad += got != want;
      }
    }
    // One count per decoded frame, so the comparison with six zeros also fails when a frame is
    // missing.
    wrong.push_back(bad);
  });
  EXPECT_EQ(facts.width, 320);
  EXPECT_EQ(facts.height, 200);
  // 320 pixels of width 5 by 200 of height 6 are 1600 to 1200, which is 4:3.
  EXPECT_EQ(facts.sample_aspect_ratio.num, 5);
  EXPECT_EQ(facts.sample_aspect_ratio.den, 6);
  EXPECT_EQ(wrong, std::vector<int>(frames.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(Codecs, LosslessCodec, ::testing::Values("libx264rgb", "ffv1"),
                         [](const auto& codec) { return std::string(codec.param); });

TEST(Letterbox, ThePictureIsTheLargestCentred4By3AreaOrTheFramesOwnShape) {
  struct Case {
    int width, height;
    PictureArea area;
  };
  // Areas are x, y, width, height. For 1280x720 the height allows 720 * 4 / 3 = 960 columns,
  // leaving (1280 - 960) / 2 = 160 on each side. In 1000x1000 the area is 750 high and the offset
  // 125 becomes 124, because a 4:2:0 chroma sample spans two rows and an odd edge would cut
  // through it.
  const Case cases[] = {
      {1600, 1200, {0, 0, 1600, 1200}},    // 4:3 already
      {1920, 1080, {240, 0, 1440, 1080}},  // bars left and right
      {1280, 720, {160, 0, 960, 720}},    {3840, 2160, {480, 0, 2880, 2160}},
      {2000, 1200, {200, 0, 1600, 1200}},  // a whole 5x6 inside bars
      {1200, 1600, {0, 350, 1200, 900}},   // bars above and below
      {1000, 1000, {0, 124, 1000, 750}},   // offset rounded down to even
      {642, 480, {0, 0, 640, 480}},        // sides rounded down to even
      {640, 400, {0, 0, 640, 400}},        // 16:10, the frames' own shape: filled
      {1920, 1200, {0, 0, 1920, 1200}},   {2, 2, {0, 0, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LetterboxArea(c.width, c.height), c.area) << c.width << "x" << c.height;
  }
}

struct LetterboxCase {
  int width, height;
  PictureArea area;
  // The sample aspect ratio expected in the file: square pixels wherever the area itself is 4:3,
  // and 5:6 where a 16:10 size is filled.
  AVRational pixel_shape;
};

void PrintTo(const LetterboxCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height;
}

class LetterboxedVideo : public ::testing::TestWithParam<LetterboxCase> {
 protected:
  test::ScratchDir dir_;
};

// A red and blue checkerboard of single VGA pixels, encoded without loss: the bars are
// black, and each VGA pixel shows in its place in the 4:3 area (a whole 5x6 in 2000x1200,
// 4.5x5.4 by nearest neighbour in 1920x1080, 6x6 in 1920x1200 with pixels 5:6 wide).
TEST_P(LetterboxedVideo, ThePictureStays4By3WithBlackBarsAndSharpPixels) {
  const LetterboxCase c = GetParam();
  SourceFrame f(320, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) f.pixels[std::size_t(y) * 320 + x] = ((x + y) % 2) ? 2 : 1;
  }
  f.image.palette[1] = {63, 0, 0};
  f.image.palette[2] = {0, 0, 63};
  const auto path = dir_.File("wide.mkv");
  {
    VideoOptions options;
    options.width = c.width;
    options.height = c.height;
    options.audio = false;
    // Without loss the bars can be compared for exact values and the pixels to within one step.
    options.quality = 0;
    VideoEncoder encoder(path.string(), options);
    for (int n = 0; n < 2; ++n) encoder.AddFrame(f.image);
    encoder.Finish();
  }
  int bar_samples = 0, wrong_bar = 0, wrong_pixels = 0;
  const auto facts = test::ProbeMedia(path, [&](int index, const AVFrame& frame) {
    if (index != 1) return;
    // A step of 3 is odd, so the samples fall on even and odd rows and columns alike.
    for (int y = 0; y < c.height; y += 3) {
      for (int x = 0; x < c.width; x += 3) {
        const bool inside = x >= c.area.x && x < c.area.x + c.area.width && y >= c.area.y &&
                            y < c.area.y + c.area.height;
        if (inside) continue;
        ++bar_samples;
        wrong_bar += LumaAt(frame, x, y) != 16 || BlueDifferenceAt(frame, x & ~1, y & ~1) != 128;
      }
    }
    // BT.601 limited range: red is Y 81 or 82 (the scaler rounds it down), blue Y 41.
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        // The middle of the VGA pixel, as (x + 1/2) * width / 320 in whole numbers. In 1920x1080,
        // x = 1 gives 240 + 3 * 1440 / 640 = 246, inside its span of 244.5 to 249.
        const int cx = c.area.x + (2 * x + 1) * c.area.width / 640;
        const int cy = c.area.y + (2 * y + 1) * c.area.height / 400;
        wrong_pixels += std::abs(LumaAt(frame, cx, cy) - ((x + y) % 2 == 0 ? 82 : 41)) > 1;
      }
    }
  });
  EXPECT_EQ(facts.width, c.width);
  EXPECT_EQ(facts.height, c.height);
  EXPECT_EQ(facts.sample_aspect_ratio.num, c.pixel_shape.num);
  EXPECT_EQ(facts.sample_aspect_ratio.den, c.pixel_shape.den);
  // Bars must have been sampled exactly when the area is smaller than the frame; otherwise a count
  // of 0 wrong bar samples would prove nothing.
  EXPECT_EQ(bar_samples > 0, c.area.width < c.width || c.area.height < c.height);
  EXPECT_EQ(wrong_bar, 0);
  EXPECT_EQ(wrong_pixels, 0);
}

// Bars at the sides, bars at the sides with a whole scale, bars above and below (960 * 3 / 4 =
// 720, offset 180), and a 16:10 frame with no bars.
INSTANTIATE_TEST_SUITE_P(Sizes, LetterboxedVideo,
                         ::testing::Values(LetterboxCase{1920, 1080, {240, 0, 1440, 1080}, {1, 1}},
                                           LetterboxCase{2000, 1200, {200, 0, 1600, 1200}, {1, 1}},
                                           LetterboxCase{960, 1080, {0, 180, 960, 720}, {1, 1}},
                                           LetterboxCase{1920, 1200, {0, 0, 1920, 1200}, {5, 6}}));

// What a player reads from a file before it shows a picture: the colour tags of the
// video stream, and how long each video packet lasts.
struct StreamTags {
  // The defaults are values that the test below does not accept, so a file that cannot be opened
  // or has no video fails there too.
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVRational time_base{0, 1};
  std::vector<std::int64_t> durations;  // of the video packets, in time_base
};

StreamTags ReadStreamTags(const std::filesystem::path& path) {
  StreamTags tags;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.string().c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return tags;
  }
  // Reads ahead to fill in what the header leaves open. The packets it reads are kept and still
  // come out of av_read_frame, so no duration is lost.
  avformat_find_stream_info(input, nullptr);
  const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video >= 0) {
    const AVStream* stream = input->streams[video];
    tags.matrix = stream->codecpar->color_space;
    tags.primaries = stream->codecpar->color_primaries;
    tags.transfer = stream->codecpar->color_trc;
    tags.range = stream->codecpar->color_range;
    tags.time_base = stream->time_base;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
      if (packet->stream_index == video) tags.durations.push_back(packet->duration);
      // The one packet is reused, so its data has to be released before the next read, for packets
      // of other streams too.
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&input);
  return tags;
}

// The 8-bit colour a player shows for a decoded limited-range sample, by the matrix
// the file is tagged with.
Rgb8 AsShown(int y, int cb, int cr, AVColorSpace matrix) {
  // Undoes the conversion to YUV: red and blue follow from luma and their own difference, and
  // green is what remains of luma. With BT.601, the sample (81, 90, 240) gives luma 0.297 and red
  // 0.998, so 254, 0, 0. A matrix other than BT.709 is treated as BT.601.
  const bool bt709 = matrix == AVCOL_SPC_BT709;
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double luma = (y - 16) / 219.0, pb = (cb - 128) / 224.0, pr = (cr - 128) / 224.0;
  const double r = luma + 2 * (1 - kr) * pr;
  const double b = luma + 2 * (1 - kb) * pb;
  const double g = (luma - kr * r - kb * b) / kg;
  const auto eight = [](double v) {
    // Rounded samples can land slightly outside 0 to 1, as blue does for pure red (about -0.004).
    // Without the clamp that would wrap round to 255 in the cast.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L));
  };
  return {eight(r), eight(g), eight(b)};
}

struct TagCase {
  const char* file;
  const char* encoder;  // "" for the container's own choice
  ChromaLayout chroma;
};

void PrintTo(const TagCase& c, std::ostream* os) {
  *os << c.file << (c.encoder[0] != '\0' ? " with " : "") << c.encoder;
}

class VideoColours : public ::testing::TestWithParam<TagCase> {
 protected:
  test::ScratchDir dir_;
};

TEST_P(VideoColours, TheFileSaysHowToShowItsPixelsAndPlayersShowThePalette) {
  const TagCase c = GetParam();
  // Only a named encoder is looked up; an empty name leaves the choice to the container.
  if (c.encoder[0] != '\0' && avcodec_find_encoder_by_name(c.encoder) == nullptr) {
    GTEST_SKIP() << c.encoder << " not in this FFmpeg";
  }
  // Four bands of saturated and mixed palette colours, where the BT.601 and BT.709
  // matrices give visibly different pictures.
  const std::array<DacEntry, 4> colours = {DacEntry{63, 0, 0}, DacEntry{0, 63, 0},
                                           DacEntry{0, 0, 63}, DacEntry{50, 30, 10}};
  SourceFrame f(320, 200);
  for (std::size_t band = 0; band < colours.size(); ++band) {
    // The bands use entries 40 to 43 and are 80 columns wide, 160 once doubled in the output.
    const auto index = static_cast<std::uint8_t>(40 + band);
    f.Fill(static_cast<int>(band) * 80, static_cast<int>(band + 1) * 80, index);
    f.image.palette[index] = colours[band];
  }
  constexpr int kFrames = 6;
  const auto path = dir_.File(c.file);
  {
    VideoOptions options;
    options.width = 640;
    options.height = 400;
    options.audio = false;
    options.chroma = c.chroma;
    options.video_encoder = c.encoder;
    VideoEncoder encoder(path.string(), options);
    for (int n = 0; n < kFrames; ++n) encoder.AddFrame(f.image);
  }

  const StreamTags tags = ReadStreamTags(path);
  EXPECT_EQ(tags.matrix, AVCOL_SPC_SMPTE170M);  // BT.601, as PaletteToYuv converts
  EXPECT_EQ(tags.primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(tags.transfer, AVCOL_TRC_IEC61966_2_1);
  EXPECT_EQ(tags.range, AVCOL_RANGE_MPEG);
  // Every packet lasts one VGA frame, the last one too.
  const std::int64_t one_frame =
      av_rescale_q(1, AVRational{kVgaFrameRateDen, kVgaFrameRateNum}, tags.time_base);
  // With a value of 0, packets that carry no duration would pass the comparison below.
  ASSERT_GT(one_frame, 0);
  EXPECT_EQ(tags.durations, std::vector<std::int64_t>(kFrames, one_frame));

  int frames = 0;
  test::ProbeMedia(path, [&](int index, const AVFrame& frame) {
    ++frames;
    // A tag on the decoded frame comes before the one in the container, which serves when the
    // frame has none.
    const AVColorSpace matrix =
        frame.colorspace != AVCOL_SPC_UNSPECIFIED ? frame.colorspace : tags.matrix;
    EXPECT_EQ(matrix, AVCOL_SPC_SMPTE170M) << "frame " << index;
    const bool full_chroma = frame.format == AV_PIX_FMT_YUV444P;
    for (std::size_t band = 0; band < colours.size(); ++band) {
      // The centre of the band, away from the colour edges: band 2 is read at x = 400, and at
      // chroma column 200 when chroma is halved.
      const int x = static_cast<int>(band) * 160 + 80, y = 200;
      const int cx = full_chroma ? x : x / 2, cy = full_chroma ? y : y / 2;
      const Rgb8 shown =
          AsShown(frame.data[0][static_cast<std::ptrdiff_t>(y) * frame.linesize[0] + x],
                  frame.data[1][static_cast<std::ptrdiff_t>(cy) * frame.linesize[1] + cx],
                  frame.data[2][static_cast<std::ptrdiff_t>(cy) * frame.linesize[2] + cx], matrix);
      const Rgb8 wanted = WidenDacEntry(colours[band]);
      // Within the rounding of 8-bit limited-range samples and the codec's loss.
      EXPECT_NEAR(shown.red, wanted.red, 8) << "band " << band << ", frame " << index;
      EXPECT_NEAR(shown.green, wanted.green, 8) << "band " << band << ", frame " << index;
      EXPECT_NEAR(shown.blue, wanted.blue, 8) << "band " << band << ", frame " << index;
    }
  });
  // The colour checks run inside the callback, so this count shows that they ran for all the
  // frames.
  EXPECT_EQ(frames, kFrames);
}

// Two cases are MP4 files; the name tags4.mp4 keeps their instance names apart, as names must be
// unique within a suite.
INSTANTIATE_TEST_SUITE_P(Containers, VideoColours,
                         ::testing::Values(TagCase{"tags.mp4", "", ChromaLayout::k420},
                                           TagCase{"tags.mkv", "", ChromaLayout::k444},
                                           TagCase{"tags.webm", "", ChromaLayout::k420},
                                           TagCase{"tags4.mp4", "mpeg4", ChromaLayout::k420}),
                         [](const auto& test_info) {
                           std::string name = test_info.param.file;
                           for (char& ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace demopack

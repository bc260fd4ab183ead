// The record command as a user drives it: formats by extension, the closing frame,
// frame numbers shared with the capture, and the refusals made before anything runs.

#include "app/command_line.h"
#include "app/record_command.h"
#include "app/verify_command.h"

#include <gtest/gtest.h>
#include <cmath>
#include <algorithm>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "app/usage_error.h"
#include "host/capture_writer.h"
#include "host/palette_yuv.h"
#include "testing/media/media_probe.h"
#include "testing/media/png_reader.h"
#include "testing/scratch_dir.h"

namespace demopack {
namespace {

using app::RecordOptions;

// Builds the options most tests start from: one output, a list of commands and a size. Passing
// nullptr for size leaves the member as RecordOptions initialises it, so a test that needs it
// unset also calls size.reset().
RecordOptions Recording(const std::filesystem::path& output, std::vector<std::string> commands,
                        const char* size = "640x400") {
  RecordOptions options;
  options.output = output.string();
  if (size != nullptr) options.size = size;
  options.run.commands = std::move(commands);
  return options;
}

class RecordCommand : public ::testing::Test {
 protected:
  test::ScratchDir dir_;
};

// One row of the format test: the file name handed to the command and the two codecs the probe
// must then find in that file.
struct FormatCase {
  const char* file;
  AVCodecID video;
  AVCodecID audio;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase. It makes a failing parameter print as its file name instead of as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.file;
}

class RecordFormat : public ::testing::TestWithParam<FormatCase> {
 protected:
  test::ScratchDir dir_;
};

// Samples of a decoded 4:2:0 frame that are not black: bright, or coloured (the logo
// is blue, darker than a light grey).
int BrightSamples(const AVFrame& frame) {
  // Every fourth pixel of every fourth row is looked at, so a 640x400 frame gives 160 * 100 =
  // 16000 samples, and the threshold of 100 used by the callers is well under one percent of them.
  int bright = 0;
  for (int y = 0; y < frame.height; y += 4) {
    for (int x = 0; x < frame.width; x += 4) {
      const int luma = frame.data[0][static_cast<std::ptrdiff_t>(y) * frame.linesize[0] + x];
      // In 4:2:0 the chroma planes have half the width and height, hence the halved coordinates.
      // Rows are stepped by linesize because a decoded row may be padded beyond the visible width.
      const int cb = frame.data[1][static_cast<std::ptrdiff_t>(y / 2) * frame.linesize[1] + x / 2];
      // The condition adds 0 or 1. 128 is neutral 8-bit chroma, so a dark but clearly blue sample
      // counts through its distance from 128 even when its luma is 40 or less.
      bright += luma > 40 || std::abs(cb - 128) > 20;
    }
  }
  return bright;
}

TEST_P(RecordFormat, TheNamesExtensionPicksTheFormat) {
  const FormatCase c = GetParam();
  const auto path = dir_.File(c.file);
  ASSERT_EQ(app::RunRecordCommand(Recording(path, {"RECFILL", "LOGOSHOW"})), 0);
  // The callback overwrites this for each decoded frame, so after the probe it holds the count of
  // the final frame alone.
  int last_bright = 0;
  const auto facts = test::ProbeMedia(
      path, [&](int, const AVFrame& frame) { last_bright = BrightSamples(frame); });
  EXPECT_EQ(facts.video_codec, c.video);
  EXPECT_EQ(facts.audio_codec, c.audio);
  EXPECT_EQ(facts.width, 640);
  EXPECT_EQ(facts.video_frames, 462);  // RECFILL's frames and the logo as the closing one
  EXPECT_GT(last_bright, 100);
}

// The names also cover a space, a plus sign and mixed case: Logo.WebM has to be recognised
// although its extension is not lower case.
INSTANTIATE_TEST_SUITE_P(
    Extensions, RecordFormat,
    ::testing::Values(FormatCase{"logo.mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
                      FormatCase{"my logo+1.mkv", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
                      FormatCase{"Logo.WebM", AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS}),
    [](const auto& test_info) {
      std::string name = test_info.param.file;
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "my
      // logo+1.mkv" becomes my_logo_1_mkv. The names must stay distinct after this replacement.
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative values, which a signed char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// LOGOSHOW draws and leaves: the run shows one frame, the closing one. Its video holds
// that picture for 2 s, the sound silent after the run's (the tune BRIO played); its
// PNG is that one frame.
TEST_F(RecordCommand, ALogoAloneIsHeldLongEnoughToBeSeen) {
  struct Case {
    // 0 stands for leaving --fps out, so the video keeps the run's own rate. 141 frames is then 2
    // s rounded up at a rate above 70 and no more than 70.5, while 60 gives exactly 120.
    int fps;
    int frames;  // 2 s at the rate, rounded up
  };
  for (const Case c : {Case{0, 141}, Case{60, 120}}) {
    const auto path = dir_.File("logo" + std::to_string(c.fps) + ".mp4");
    // These options go through the real parser rather than Recording(), and --manifest is among
    // them because the verify step at the end of the loop reads the manifest of this recording.
    std::vector<std::string> args = {"record", path.string(), "--size", "640x400", "--manifest",
                                      "SET ORPHEA=2511100,C:\\SOUND", "BRIO C:\\TUNES\\DEMO.MOD",
                                      "LOGOSHOW"};
    // The option is appended after the commands, so this also relies on the parser accepting
    // options behind them.
    if (c.fps != 0) args.insert(args.end(), {"--fps", std::to_string(c.fps)});
    const auto parsed = app::ParseCommandLine(args);
    // This must stay an ASSERT: the next line dereferences the parsed command, and the parser's
    // message is the useful output when there is none.
    ASSERT_TRUE(parsed.command) << parsed.err;
    ASSERT_EQ(app::RunRecordCommand(parsed.command->record), 0);
    int dark_frames = 0;
    // A frame with 100 or fewer bright samples counts as dark, the exact complement of the "more
    // than 100" that the format test asks of its closing frame.
    const auto facts = test::ProbeMedia(
        path, [&](int, const AVFrame& frame) { dark_frames += BrightSamples(frame) <= 100; });
    EXPECT_EQ(facts.video_codec, AV_CODEC_ID_H264);
    EXPECT_EQ(facts.video_frames, c.frames) << c.fps;
    EXPECT_EQ(dark_frames, 0) << "every frame is the logo";
    EXPECT_GE(facts.video_duration_seconds, 2.0);
    ASSERT_GT(facts.sample_rate, 0);
    // The first half second is skipped, since the run's own sound lies there. At 48000 Hz that is
    // 24000 samples, and the next check wants more than 72000 in total, so over a second of held
    // picture is left to listen to.
    const auto after_the_run = static_cast<std::size_t>(facts.sample_rate / 2);
    ASSERT_GT(facts.left.size(), after_the_run * 3);
    float loudest = 0;
    for (std::size_t i = after_the_run; i < facts.left.size(); ++i) {
      // The right channel is indexed by the left one's length, which relies on the probe returning
      // both equally long.
      loudest = std::max({loudest, std::abs(facts.left[i]), std::abs(facts.right[i])});
    }
    // A small bound rather than zero, because the sound has been through a lossy codec and need
    // not decode to exact zeros.
    EXPECT_LT(loudest, 0.001f) << "the held picture is silent";
    // verify counts the held frames as the recording did.
    std::ostringstream out, err;
    EXPECT_EQ(app::RunVerifyCommand(app::ManifestPathOf(path.string()), out, err), 0) << err.str();
  }
  const auto png = dir_.File("logo.png");
  ASSERT_EQ(app::RunRecordCommand(Recording(png, {"LOGOSHOW"}, nullptr)), 0);
  EXPECT_TRUE(std::filesystem::exists(png));
}

TEST_F(RecordCommand, AVideoEndsOnTheLastPictureTheRunShowed) {
  const auto path = dir_.File("out.mp4");
  auto options = Recording(path, {"RECFILL", "HYPZOOM", "LOGOSHOW"});
  // The capture comes from the same run as the video, so its last frame is the reference for the
  // last decoded one.
  options.run.capture_path = dir_.File("out.cap").string();
  ASSERT_EQ(app::RunRecordCommand(options), 0);
  const auto captured = host::ReadCapture(options.run.capture_path);
  ASSERT_GT(captured.size(), 1000u);
  const auto& logo = captured.back();

  int last_index = -1;
  // Each decoded frame's luma is copied over the one before, which leaves the final picture here
  // once the probe returns.
  std::vector<std::uint8_t> last_luma(640 * 400);
  const auto facts = test::ProbeMedia(path, [&](int index, const AVFrame& frame) {
    last_index = index;
    for (int y = 0; y < 400; ++y) {
      // Copied row by row because linesize may exceed 640; a single block copy would then shear
      // the picture.
      std::memcpy(last_luma.data() + y * 640,
                  frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0], 640);
    }
  });
  int wrong = 0;  // luma pixels off by more than the encoder's loss
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      // The captured picture is 320 wide and each of its pixels covers 2x2 in the video. Video
      // pixel x=5, y=3 therefore comes from row 1, column 2, which is index 322.
      const auto pixel = logo.pixels[static_cast<std::size_t>(y / 2) * 320 + x / 2];
      // The captured palette holds three bytes per entry, so pixel value 10 takes its colour from
      // bytes 30 to 32.
      const DacEntry e{logo.dac[pixel * 3u], logo.dac[pixel * 3u + 1], logo.dac[pixel * 3u + 2]};
      wrong += std::abs(last_luma[static_cast<std::size_t>(y) * 640 + x] - YuvOf(e).y) > 12;
    }
  }
  // Without --fps the video has one frame for each captured one.
  EXPECT_EQ(facts.video_frames, static_cast<int>(captured.size()));
  EXPECT_EQ(last_index + 1, facts.video_frames);
  // The limit is 1280 pixels, half a percent of the frame, which leaves room for encoding loss at
  // sharp edges but not for a different picture.
  EXPECT_LT(wrong, 640 * 400 / 200) << "luma pixels of the last frame that are not the logo's";
}

TEST_F(RecordCommand, PngFramesAreCountedAsTheCaptureCountsThem) {
  // The capture of the same run holds the frames the PNG numbers refer to.
  const auto capture = dir_.File("run.cap");
  std::size_t frames = 0;
  // 1 asks for the first frame through --frame, while 0 leaves the option unset, which must give
  // the last frame.
  for (const std::uint64_t nth : {std::uint64_t{1}, std::uint64_t{0}}) {
    const auto png = dir_.File("frame" + std::to_string(nth) + ".png");
    auto options = Recording(png, {"RECFILL", "LOGOSHOW"}, nullptr);
    // With no size the PNG keeps the native 320-pixel width, so its pixels can be compared one to
    // one with the captured ones.
    options.size.reset();
    options.run.capture_path = capture.string();
    options.run.force = true;  // each run replaces the capture of the one before
    if (nth != 0) options.frame = nth;
    ASSERT_EQ(app::RunRecordCommand(options), 0);
    const auto captured = host::ReadCapture(capture.string());
    frames = captured.size();
    // Frame numbers start at 1 and the vector at 0, so frame 1 is captured[0].
    const auto& expected = nth != 0 ? captured[nth - 1] : captured.back();
    const auto read = test::ReadPngFile(png);
    ASSERT_EQ(read.width, 320u);
    EXPECT_EQ(read.pixels, expected.pixels) << "frame " << nth;
  }

  auto beyond = Recording(dir_.File("beyond.png"), {"RECFILL", "LOGOSHOW"}, nullptr);
  beyond.size.reset();
  // One past the last frame of the runs above. This counts on the same two commands showing the
  // same number of frames each time.
  beyond.frame = frames + 1;
  // A frame number beyond the run is reported by the return value 1, not by a UsageError as the
  // bad requests below are, and must leave no file behind.
  EXPECT_EQ(app::RunRecordCommand(beyond), 1);
  EXPECT_FALSE(std::filesystem::exists(beyond.output));

  // LOGOSHOW shows a single frame, so number 1 is both its first and its last, and the smallest
  // run that --frame can pick from.
  auto logo = Recording(dir_.File("one.png"), {"LOGOSHOW"}, "1280x960");
  logo.frame = 1;
  ASSERT_EQ(app::RunRecordCommand(logo), 0);
  const auto big = test::ReadPngFile(logo.output);
  EXPECT_EQ(big.width, 1280u);
  EXPECT_EQ(big.height, 960u);
}

TEST_F(RecordCommand, APngOfAnotherShapeKeepsThePicture4By3BetweenBars) {
  // At 1920x1080 the picture is 1440x1080 in the middle; the bars on either side take
  // the palette's darkest entry (LOGOSHOW's black).
  const auto small = dir_.File("small.png");
  // The same picture at its native size serves as the reference for the scaled one.
  auto native = Recording(small, {"LOGOSHOW"}, nullptr);
  native.size.reset();
  ASSERT_EQ(app::RunRecordCommand(native), 0);
  const auto frame = test::ReadPngFile(small);
  auto wide = Recording(dir_.File("wide.png"), {"LOGOSHOW"}, "1920x1080");
  ASSERT_EQ(app::RunRecordCommand(wide), 0);
  const auto read = test::ReadPngFile(wide.output);
  ASSERT_EQ(read.width, 1920u);
  ASSERT_EQ(read.height, 1080u);
  ASSERT_EQ(read.palette.size(), frame.palette.size());
  int wrong = 0;
  for (std::size_t y = 0; y < 1080; ++y) {
    for (std::size_t x = 0; x < 1920; ++x) {
      const std::uint8_t got = read.pixels[y * 1920 + x];
      // 1080 * 4 / 3 = 1440 columns of picture leave 480 for the bars, 240 on each side, so the
      // picture runs from column 240 up to but not including 1680.
      if (x < 240 || x >= 1680) {
        // The bars are judged by colour rather than by index, since more than one palette entry
        // may be black.
        const png_color c = read.palette[got];
        wrong += c.red + c.green + c.blue != 0;
      } else {
        // Nearest-pixel scaling, with both divisions rounding down: column 960 of row 540 comes
        // from column 160 of row 100. Indices are compared, not colours, so the scaled PNG must
        // also keep the palette's order.
        wrong += got != frame.pixels[(y * 200 / 1080) * 320 + (x - 240) * 320 / 1440];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(RecordCommand, ARunThatShowsNothingWritesNothing) {
  for (const char* name : {"quiet.mp4", "quiet.png"}) {
    const auto path = dir_.File(name);
    // The command only sets a variable and shows no frame. Both a video and a picture must then
    // fail with 1 and leave no file at the output path.
    EXPECT_EQ(app::RunRecordCommand(Recording(path, {"@SET QUIET=1"}, nullptr)), 1) << name;
    EXPECT_FALSE(std::filesystem::exists(path)) << name;
  }
}

TEST_F(RecordCommand, BadRequestsAreRefusedBeforeTheRun) {
  const auto tune = dir_.Write("SONG.MOD", "not looked at: the outputs are checked first");
  const auto old_video = dir_.Write("old.mp4", "an earlier video");
  // The folder carries a valid video extension, so the extension check cannot be what refuses it.
  const auto folder = dir_.Folder("videos.mp4");
  struct Case {
    const char* what;
    std::string output;
    // A plain function pointer suffices because none of the lambdas captures anything; what a row
    // needs from the test reaches it through dir.
    void (*change)(RecordOptions&, const std::filesystem::path& dir);
    const char* message;
  };
  const auto none = [](RecordOptions&, const std::filesystem::path&) {};
  // The limits are probed just beyond their edge: 3842 against a width of 3840, quality 52 against
  // 51, and 64 against WebM's 63. Each message is a fragment that must appear in the refusal.
  const Case cases[] = {
      {"no extension", "HYPZOOM", none, "must end in .mp4, .mkv, .webm, .nut or .png"},
      {"unknown extension", "out.avi", none, "must end in .mp4, .mkv, .webm, .nut or .png"},
      {"the tune itself", tune.string(), none, "must end in"},
      {"too large", "big.mp4",
       [](RecordOptions& o, const std::filesystem::path&) { o.size = "3842x2880"; }, "3840x2880"},
      {"too large for a PNG", "big.png",
       [](RecordOptions& o, const std::filesystem::path&) { o.size = "7680x5760"; }, "3840x2880"},
      {"frame of a video", "v.mp4",
       [](RecordOptions& o, const std::filesystem::path&) { o.frame = 3; }, "--frame"},
      {"quality of a picture", "p.png",
       [](RecordOptions& o, const std::filesystem::path&) { o.quality = 20; }, "--quality"},
      {"pixel format of a picture", "p.png",
       [](RecordOptions& o, const std::filesystem::path&) { o.pixel_format = "yuv444p"; },
       "--pixel-format"},
      {"quality out of range", "q.mp4",
       [](RecordOptions& o, const std::filesystem::path&) { o.quality = 52; }, "0 (best) to 51"},
      {"report without a delivery rate", "r.mp4",
       [](RecordOptions& o, const std::filesystem::path& d) { o.report_path = (d / "left.txt").string(); },
       "--report: lists the frames --fps leaves out, and without --fps none is; add --fps N"},
      {"quality out of WebM's range", "q.webm",
       [](RecordOptions& o, const std::filesystem::path&) { o.quality = 64; },
       "--quality: a quality from 0 (best) to 63 for WebM files, not \"64\""},
      {"output over the tune", "x.mp4",
       [](RecordOptions& o, const std::filesystem::path& d) {
         o.output = (d / "SONG.MOD.mp4").string();
         // Renaming gives the tune an allowed extension, so the request gets past that check and
         // reaches the one for overwriting. SONG.MOD no longer exists for the rows after this one.
         std::filesystem::rename(d / "SONG.MOD", d / "SONG.MOD.mp4");
         // The extra "." spells the same file differently, so comparing the two path strings would
         // not notice the clash.
         o.run.tune_path = (d / "." / "SONG.MOD.mp4").string();
       },
       "would overwrite"},
      {"wav over the video", "same.mp4",
       [](RecordOptions& o, const std::filesystem::path&) { o.run.wav_path = o.output; },
       "also the file of the recording"},
      {"screenshot in a missing folder", "s.mp4",
       [](RecordOptions& o, const std::filesystem::path&) {
         o.run.screenshot_path = "/nonexistent-folder/x.png";
       },
       "--screenshot: no folder /nonexistent-folder"},
      {"a folder as the output", folder.string(), none, "is a folder"},
  };
  for (const auto& c : cases) {
    // A bare name is placed in the scratch folder; a name with a slash, such as the tune or the
    // folder, is already a full path.
    auto options =
        Recording(c.output.find('/') == std::string::npos ? dir_.File(c.output)
                                                          : std::filesystem::path(c.output),
                  {"LOGOSHOW"});
    // Set before the row's change is applied, so that every row has a capture file whose absence
    // shows that the run never began.
    options.run.capture_path = dir_.File("never.cap").string();
    c.change(options, dir_.path());
    try {
      // The return value is ignored on purpose: coming back at all, even with a failure code,
      // means the request was not refused up front.
      app::RunRecordCommand(options);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const app::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
    // Nothing ran: the capture was never opened, and the old video is untouched.
    EXPECT_FALSE(std::filesystem::exists(options.run.capture_path)) << c.what;
  }
  // 16 is the length of "an earlier video".
  EXPECT_EQ(std::filesystem::file_size(old_video), 16u);
}

// The outputs a record command can name, each set to `path`.
struct NamedOutput {
  const char* option;  // as the refusal names it
  const char* what;    // as a later output's refusal names it
  void (*set)(RecordOptions&, const std::string& path);
};

// The order is part of the expectation: of two outputs naming one file, the one further down this
// table is the one refused. A new output belongs at the place where the command checks it.
const NamedOutput kOutputs[] = {
    {"record", "the recording", [](RecordOptions& o, const std::string& p) { o.output = p; }},
    {"--capture", "--capture",
     [](RecordOptions& o, const std::string& p) { o.run.capture_path = p; }},
    {"--screenshot", "--screenshot",
     [](RecordOptions& o, const std::string& p) { o.run.screenshot_path = p; }},
    {"--wav", "--wav", [](RecordOptions& o, const std::string& p) { o.run.wav_path = p; }},
};

TEST_F(RecordCommand, NoTwoOutputsMayBeTheSameFile) {
  // Every pair, in the order the outputs are named: the later one is refused.
  for (std::size_t first = 0; first < std::size(kOutputs); ++first) {
    for (std::size_t second = first + 1; second < std::size(kOutputs); ++second) {
      // The shared name ends in .mp4 because the recording is one of the outputs, and any other
      // ending could be refused for its extension first.
      const auto same = dir_.File("same.mp4").string();
      // out.mp4 remains the recording's name in the pairs that do not involve it, which keeps it
      // apart from the shared file.
      auto options = Recording(dir_.File("out.mp4"), {"LOGOSHOW"});
      kOutputs[first].set(options, same);
      // Written with a "." in the middle, so the two names must be recognised as one file although
      // their strings differ.
      kOutputs[second].set(options, (dir_.path() / "." / "same.mp4").string());
      const std::string pair =
          std::string(kOutputs[first].option) + " and " + kOutputs[second].option;
      try {
        app::RunRecordCommand(options);
        ADD_FAILURE() << pair << ": accepted";
      } catch (const app::UsageError& e) {
        // rfind with position 0 only matches at the start, so this asks that the message begins
        // with the later option's name.
        EXPECT_EQ(std::string(e.what()).rfind(std::string(kOutputs[second].option) + ": ", 0), 0u)
            << pair << ": " << e.what();
        EXPECT_NE(
            std::string(e.what()).find(std::string("is also the file of ") + kOutputs[first].what),
            std::string::npos)
            << pair << ": " << e.what();
      }
      EXPECT_FALSE(std::filesystem::exists(same)) << pair << ": the run went ahead";
    }
  }
}

// Gives up every capability for good, so that file permissions hold for this process
// even when it runs as root.
bool DropCapabilities() {
  // Pid 0 means the calling thread. Version 3 of the interface spreads the capabilities over two
  // 32-bit blocks, which is why data is an array.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Zeroing clears the effective, permitted and inheritable sets alike. With the permitted set
  // empty the thread cannot raise a capability again, so this must only run in a process that is
  // about to end.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Each output in turn an existing file nobody may write, or a new file in a folder
// nobody may write in: refused by name before the run, nothing written. Any other error
// means the run went ahead and failed. Run in a child without capabilities, where the
// refusal is what a user sees.
int RefusalsOfReadOnlyOutputs(const std::filesystem::path& dir) {
  // Without this step root would write through the permissions set below and each case would look
  // accepted. 2 tells this failure apart from the 1 returned for mistakes.
  if (!DropCapabilities()) {
    std::cerr << "cannot drop capabilities\n";
    return 2;
  }
  namespace fs = std::filesystem;
  // The folder keeps its execute bits so that names in it can still be looked up; only creating
  // files there is denied.
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  const auto shut = dir / "shut";
  fs::create_directory(shut);
  fs::permissions(shut, read_only);
  std::ostringstream mistakes;
  for (const NamedOutput& output : kOutputs) {
    // Each output gets its own file, such as locked--wav.mp4, because a file made read-only in one
    // round could not be opened for writing in the next.
    const auto locked = (dir / (std::string("locked") + output.option + ".mp4")).string();
    { std::ofstream(locked) << "an earlier file"; }
    // The permissions change only after the block above has closed the stream, so the content is
    // on disk before the file is locked.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Case {
      std::string path;
      std::string refusal;
    };
    const Case cases[] = {
        {locked, std::string(output.option) + ": cannot write " + locked},
        {(shut / "new.mp4").string(),
         std::string(output.option) + ": cannot write files in " + shut.string()},
    };
    for (const Case& c : cases) {
      auto options = Recording(dir / "out.mp4", {"LOGOSHOW"});
      options.run.capture_path = (dir / "never.cap").string();
      // Applied after the default output and capture are set, so for those two options the locked
      // path replaces the default.
      output.set(options, c.path);
      try {
        app::RunRecordCommand(options);
        mistakes << c.path << " as " << output.option << ": accepted\n";
      } catch (const app::UsageError& e) {
        // The whole message is compared here, not a fragment, so both the option and the path in
        // it must be exact.
        if (std::string(e.what()) != c.refusal) mistakes << e.what() << "\n";
      } catch (const std::exception& e) {
        mistakes << c.path << " as " << output.option
                 << ": not refused before the run: " << e.what() << "\n";
      }
      if (fs::exists(dir / "never.cap") || fs::exists(dir / "out.mp4")) {
        mistakes << c.path << " as " << output.option << ": the run went ahead\n";
        // Leftovers are removed so that the next case is not blamed for this one's run.
        fs::remove(dir / "never.cap");
        fs::remove(dir / "out.mp4");
      }
    }
    // 15 is the length of "an earlier file".
    if (fs::file_size(locked) != 15) mistakes << locked << ": changed\n";
  }
  if (!fs::is_empty(shut)) mistakes << shut << ": written in\n";
  // Mistakes go to stderr because that is what the parent process captures and shows; the death
  // test also requires it to be empty.
  std::cerr << mistakes.str();
  return mistakes.str().empty() ? 0 : 1;
}

TEST(RecordCommandDeathTest, AnOutputThatCannotBeWrittenIsRefusedBeforeTheRun) {
  test::ScratchDir dir;
  // EXPECT_EXIT runs the statement in a child process, so the dropped capabilities do not affect
  // later tests. std::exit turns the result into the exit status and skips the destructors of
  // locals, which leaves removing the scratch folder to the parent. "^$" demands that nothing was
  // printed.
  EXPECT_EXIT(std::exit(RefusalsOfReadOnlyOutputs(dir.path())), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace demopack

// The generated default tune as the player will see it: loaded and rendered by libopenmpt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tunegen/composition.h"
#include "tools/tunegen/instruments.h"
#include "tools/tunegen/mod_writer.h"

namespace demopack::tune {
namespace {

// Checks the built DEMO.MOD against a fresh run of the composer, then its structure and sound
// through libopenmpt, and finally the composer's own notes and samples. The suite setup reads the
// file and renders it once; tests about loudness and silence share that render, while tests that
// depend on playback position load a module of their own. Loudness is judged by cutting
// interleaved stereo into short windows and counting quiet ones in a row. The last two tests need
// no file and look only at the instrument data.
constexpr std::int32_t kRate = 48000;
constexpr std::size_t kWindowFrames = kRate / 10;  // 100 ms
constexpr float kSilentRms = 0.003f;               // about -50 dBFS

// A missing file gives an empty vector rather than an error here; SetUp turns that into a test
// failure.
std::vector<std::uint8_t> ReadTuneFile() {
  std::ifstream in(DEMOPACK_BINARY_DIR "/generated/content/DEMO.MOD", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Window {
  float rmsLeft;
  float rmsRight;
};

// Only full windows are measured, so a remainder at the end is dropped: 10,000 frames give two
// windows of 4,800, and the last 400 frames are not looked at.
std::vector<Window> Windows(const std::vector<float>& stereo) {
  std::vector<Window> windows;
  const std::size_t frames = stereo.size() / 2;
  for (std::size_t start = 0; start + kWindowFrames <= frames; start += kWindowFrames) {
    double left = 0.0;
    double right = 0.0;
    for (std::size_t f = start; f < start + kWindowFrames; ++f) {
      left += double{stereo[2 * f]} * stereo[2 * f];
      right += double{stereo[2 * f + 1]} * stereo[2 * f + 1];
    }
    windows.push_back({static_cast<float>(std::sqrt(left / kWindowFrames)),
                       static_cast<float>(std::sqrt(right / kWindowFrames))});
  }
  return windows;
}

// Counts windows, not seconds. A window is silent only if its louder side is below the threshold,
// so a note on one side alone ends the run.
std::size_t LongestSilence(const std::vector<Window>& windows) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const Window& w : windows) {
    run = std::max(w.rmsLeft, w.rmsRight) < kSilentRms ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// `channel` is the offset into the interleaved pairs, 0 for left and 1 for right. The input must
// not be empty, or the division is 0/0 and the result is NaN.
double Rms(const std::vector<float>& stereo, std::size_t channel) {
  double sum = 0.0;
  for (std::size_t i = channel; i < stereo.size(); i += 2) sum += double{stereo[i]} * stereo[i];
  return std::sqrt(sum / static_cast<double>(stereo.size() / 2));
}

class DefaultTune : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the song is rendered a single time for all of
  // them.
  static void SetUpTestSuite() {
    bytes_ = new std::vector<std::uint8_t>(ReadTuneFile());
    render_ = new std::vector<float>();
    peakVu_ = new std::vector<float>(kModChannels, 0.0f);
    // Leaves the render empty instead of letting the module constructor throw on no data; SetUp
    // then fails each test with a clear message.
    if (bytes_->empty()) return;
    std::ostringstream log;
    // The module keeps a reference to the log, which is declared first so that it is destroyed
    // after the module.
    openmpt::module module(*bytes_, log);
    std::vector<float> chunk(2 * 1024);
    // Without a repeat count the song plays once and the read then returns 0, which ends the loop.
    // The last chunk may be short, so only 2 * frames values of it are kept.
    while (const std::size_t frames = module.read_interleaved_stereo(kRate, 1024, chunk.data())) {
      render_->insert(render_->end(), chunk.begin(),
                      chunk.begin() + static_cast<std::ptrdiff_t>(2 * frames));
      // The meters are read once per chunk, about every 21 ms at 48 kHz, so the peak is the
      // highest of those readings.
      for (std::size_t ch = 0; ch < kModChannels; ++ch) {
        (*peakVu_)[ch] = std::max(
            (*peakVu_)[ch], module.get_current_channel_vu_mono(static_cast<std::int32_t>(ch)));
      }
    }
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete render_;
    delete peakVu_;
  }
  void SetUp() override { ASSERT_FALSE(bytes_->empty()) << "DEMO.MOD was not generated"; }

  // Each call gives a module at the start of the song, so one test's playback or repeat setting
  // cannot affect another. The log is static because it must outlive the returned module.
  static openmpt::module Load() { return openmpt::module(*bytes_, log_); }

  static std::vector<std::uint8_t>* bytes_;
  static std::vector<float>* render_;  // the whole song once, interleaved stereo
  static std::vector<float>* peakVu_;  // per channel, over the whole song
  static std::ostringstream log_;
};

std::vector<std::uint8_t>* DefaultTune::bytes_ = nullptr;
std::vector<float>* DefaultTune::render_ = nullptr;
std::vector<float>* DefaultTune::peakVu_ = nullptr;
std::ostringstream DefaultTune::log_;

TEST_F(DefaultTune, FileIsTheComposerOutput) {
  // The first check ties the file on disk to the current composer; the second shows that two runs
  // in one process give the same bytes.
  EXPECT_EQ(*bytes_, WriteMod(ComposeDefaultTune())) << "stale or non-deterministic DEMO.MOD";
  EXPECT_EQ(WriteMod(ComposeDefaultTune()), WriteMod(ComposeDefaultTune()));
}

TEST_F(DefaultTune, LoadsAsFourChannelModOfAtLeastAMinute) {
  openmpt::module module = Load();
  EXPECT_EQ(module.get_num_channels(), 4);
  EXPECT_EQ(module.get_metadata("type"), "mod");
  EXPECT_GE(module.get_duration_seconds(), 60.0);
  EXPECT_LE(module.get_duration_seconds(), 120.0);
  EXPECT_GE(module.get_num_patterns(), 4) << "an arrangement, not one pattern repeated";
  const std::vector<std::string> names = module.get_sample_names();
  const std::vector<ModSample> instruments = MakeInstruments();
  // The module may list more sample slots than there are instruments, so only the leading names
  // are compared.
  ASSERT_GE(names.size(), instruments.size());
  for (std::size_t i = 0; i < instruments.size(); ++i) EXPECT_EQ(names[i], instruments[i].name);
}

TEST_F(DefaultTune, StartsAtSpeedSixAnd125Bpm) {
  openmpt::module module = Load();
  std::vector<float> chunk(2 * 256);
  // Some audio has to be rendered first so that any speed or tempo command on the opening row has
  // taken effect. 256 frames are about 5 ms, well inside that row, which lasts 120 ms at speed 6
  // and 125 BPM.
  module.read_interleaved_stereo(kRate, 256, chunk.data());
  EXPECT_EQ(module.get_current_speed(), 6);
  EXPECT_EQ(module.get_current_tempo(), 125);
}

TEST_F(DefaultTune, EveryChannelPlaysNotes) {
  openmpt::module module = Load();
  std::vector<int> notes(kModChannels, 0);
  // Walks the order list rather than the patterns, so a pattern played twice has its notes counted
  // twice.
  for (std::int32_t order = 0; order < module.get_num_orders(); ++order) {
    const std::int32_t pattern = module.get_order_pattern(order);
    for (std::int32_t row = 0; row < module.get_pattern_num_rows(pattern); ++row) {
      for (std::int32_t ch = 0; ch < 4; ++ch) {
        if (module.get_pattern_row_channel_command(pattern, row, ch,
                                                   openmpt::module::command_note) != 0) {
          ++notes[static_cast<std::size_t>(ch)];
        }
      }
    }
  }
  for (std::size_t ch = 0; ch < kModChannels; ++ch) {
    EXPECT_GE(notes[ch], 64) << "channel " << ch;
    // Having notes is not enough, since they could be played at no volume; the meter peak shows
    // that the channel sounds.
    EXPECT_GT((*peakVu_)[ch], 0.1f) << "channel " << ch << " is never heard";
  }
}

TEST_F(DefaultTune, LevelsAreSane) {
  ASSERT_FALSE(render_->empty());
  float peak = 0.0f;
  for (float v : *render_) peak = std::max(peak, std::abs(v));
  EXPECT_LT(peak, 0.89f) << "closer than 1 dB to full scale";
  EXPECT_GT(peak, 0.35f) << "quieter than -9 dBFS at its peak";

  const double left = Rms(*render_, 0);
  const double right = Rms(*render_, 1);
  for (double rms : {left, right}) {
    EXPECT_GT(rms, 0.05);
    EXPECT_LT(rms, 0.35);
  }
  // The logarithm of the ratio is signed, so the absolute value catches either side being louder;
  // 2 dB is a ratio of about 1.26.
  EXPECT_LT(std::abs(20.0 * std::log10(left / right)), 2.0) << "left and right unbalanced";
}

TEST_F(DefaultTune, HasNoLongSilence) {
  const std::vector<Window> windows = Windows(*render_);
  // More than 600 windows means over 60 s was rendered, so a short or empty render cannot pass as
  // free of silence.
  ASSERT_GT(windows.size(), 600u);
  EXPECT_LT(LongestSilence(windows), 5u) << "windows of 100 ms";
}

TEST_F(DefaultTune, LoopsBackToTheFirstOrderAndKeepsPlaying) {
  openmpt::module module = Load();
  // -1 repeats without end, so every read below must fill its chunk.
  module.set_repeat_count(-1);
  const auto songFrames = static_cast<std::size_t>(module.get_duration_seconds() * kRate);
  const std::size_t extraFrames = 20 * static_cast<std::size_t>(kRate);
  const std::int32_t lastOrder = module.get_num_orders() - 1;

  std::vector<float> chunk(2 * 1024);
  std::vector<float> afterEnd;
  std::size_t rendered = 0;
  bool wrapped = false;
  std::int32_t previousOrder = 0;
  while (rendered < songFrames + extraFrames) {
    const std::size_t frames = module.read_interleaved_stereo(kRate, 1024, chunk.data());
    ASSERT_EQ(frames, 1024u) << "playback stopped at frame " << rendered;
    const std::int32_t order = module.get_current_order();
    // A chunk is about 21 ms, far shorter than a pattern, so the step from the last order to order
    // 0 shows up between two neighbouring reads.
    if (previousOrder == lastOrder && order == 0) wrapped = true;
    previousOrder = order;
    // Collects only chunks that begin at or after the song's end; one that straddles it is left
    // out, so the levels below come from the repeat alone.
    if (rendered >= songFrames) afterEnd.insert(afterEnd.end(), chunk.begin(), chunk.end());
    rendered += frames;
  }
  EXPECT_TRUE(wrapped) << "never went from the last order to the first";
  // Speed and tempo must be back at their starting values, or the second pass would run at a
  // different pace from the first.
  EXPECT_EQ(module.get_current_speed(), 6);
  EXPECT_EQ(module.get_current_tempo(), 125);

  const std::vector<Window> windows = Windows(afterEnd);
  EXPECT_LT(LongestSilence(windows), 5u);
  EXPECT_GT(Rms(afterEnd, 0), 0.05);
  EXPECT_GT(Rms(afterEnd, 1), 0.05);
}

// The turnaround's last bass note is the dominant (A) and the intro opens on the tonic (D),
// so the loop resolves instead of jumping.
TEST_F(DefaultTune, LoopSeamResolvesDominantToTonic) {
  const ModSong song = ComposeDefaultTune();
  const std::size_t bass = static_cast<std::size_t>(Voice::kBass);
  const Pattern& last = song.patterns.at(song.orders.back());
  const Pattern& first = song.patterns.at(song.orders.front());
  std::uint16_t lastPeriod = 0;
  for (std::size_t row = 0; row < kModRows; ++row) {
    // A period of 0 marks a row without a bass note, so the last non-zero one is the note that
    // leads into the loop.
    if (last.At(row, bass).period != 0) lastPeriod = last.At(row, bass).period;
  }
  // Finds the note with exactly this period and drops its octave: notes 2 and 14 both give 2. A
  // period not in the table gives -1, which matches neither expected value.
  const auto pitchClass = [](std::uint16_t period) {
    for (int note = 0; note < kModNoteCount; ++note) {
      if (NotePeriod(note) == period) return note % 12;
    }
    return -1;
  };
  EXPECT_EQ(pitchClass(lastPeriod), 9) << "A";
  EXPECT_EQ(pitchClass(first.At(0, bass).period), 2) << "D";
}

// Sustained instruments loop over whole cycles: the step across the loop seam is no
// bigger than the steps inside the loop, so a held note does not click.
TEST(DefaultTuneInstruments, LoopsJoinSmoothly) {
  for (const ModSample& sample : MakeInstruments()) {
    if (sample.loopLength == 0) continue;
    // Stops the test before the indexing below could run past the sample's data.
    ASSERT_LE(sample.loopStart + sample.loopLength, sample.data.size()) << sample.name;
    const auto at = [&](std::size_t i) { return int{sample.data[i]}; };
    const std::size_t end = sample.loopStart + sample.loopLength;
    int largestStep = 0;
    // Starts one past the loop start so that both samples of each step lie inside the loop. For a
    // loop at 100 of length 32, the steps run from 100 to 131 and the seam is the step from 131
    // back to 100.
    for (std::size_t i = sample.loopStart + 1; i < end; ++i) {
      largestStep = std::max(largestStep, std::abs(at(i) - at(i - 1)));
    }
    EXPECT_LE(std::abs(at(sample.loopStart) - at(end - 1)), largestStep) << sample.name;
  }
}

TEST(DefaultTuneInstruments, SustainedOnesLoopAndDrumsDoNot) {
  const std::vector<ModSample> samples = MakeInstruments();
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(kInstrumentCount));
  // Instrument values count from 1 while the vector counts from 0, hence the subtraction.
  const auto sample = [&](Instrument i) { return samples[static_cast<std::size_t>(i) - 1]; };
  for (Instrument i : {Instrument::kBass, Instrument::kLead, Instrument::kChord}) {
    EXPECT_GT(sample(i).loopLength, 0u) << sample(i).name;
  }
  for (Instrument i :
       {Instrument::kKick, Instrument::kSnare, Instrument::kClosedHat, Instrument::kOpenHat}) {
    EXPECT_EQ(sample(i).loopLength, 0u) << sample(i).name;
    // A drum plays to its end and stops, so its last value must lie within 3 of zero or the cut
    // would be heard as a click.
    EXPECT_LT(std::abs(int{sample(i).data.back()}), 4) << sample(i).name << " ends abruptly";
  }
}

}  // namespace
}  // namespace demopack::tune

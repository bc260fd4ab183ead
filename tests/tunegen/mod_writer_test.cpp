// The MOD writer's file layout, checked byte by byte on tiny songs, and its refusals.
#include "tools/tunegen/mod_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <stdexcept>

#include "tools/tunegen/composition.h"

namespace demopack::tune {
namespace {

// Most tests here start from TinySong, a valid two-sample song, change the part under test, pass
// it to WriteMod and read the returned bytes at offsets worked out independently of the writer.
// HeaderAt locates a sample's header and WordAt reads its big-endian fields, while MakeSample
// supplies data whose bytes can be predicted from their position. Pattern bounds and note parsing
// are checked directly, without writing a song. The last test hands the output to libopenmpt, so
// the layout is also judged by an independent reader.
constexpr std::size_t kSampleHeaders = 20;
constexpr std::size_t kSampleHeaderBytes = 30;

// Headers sit back to back after the song title, so index 1 starts at 20 + 30 = 50. The index is
// zero-based, whereas a cell names its sample from 1.
std::size_t HeaderAt(std::size_t sampleIndex) {
  return kSampleHeaders + sampleIndex * kSampleHeaderBytes;
}

// Joins high byte first, so 0x12 followed by 0x34 gives 0x1234. The at() calls make an offset past
// the end throw instead of reading stray memory.
unsigned WordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return (unsigned{bytes.at(offset)} << 8) | bytes.at(offset + 1);
}

ModSample MakeSample(std::size_t length, std::size_t loopStart = 0, std::size_t loopLength = 0) {
  ModSample sample;
  sample.name = "blip";
  // The ramp wraps to eight bits: i = 19 gives 133, stored as -123. Checks of written data rely on
  // byte i being i * 7 modulo 256.
  for (std::size_t i = 0; i < length; ++i) sample.data.push_back(static_cast<std::int8_t>(i * 7));
  sample.loopStart = loopStart;
  sample.loopLength = loopLength;
  return sample;
}

// The shared valid base. The first sample's loop runs from byte 4 to its end at 10, and the second
// has an odd length to force padding. The refusal cases depend on these sizes, so changing them
// can alter what those cases prove.
ModSong TinySong() {
  ModSong song;
  song.title = "tiny";
  ModSample looped = MakeSample(10, 4, 6);
  looped.finetune = 3;
  looped.volume = 48;
  song.samples.push_back(looped);
  ModSample odd = MakeSample(5);
  odd.name = "odd one";
  song.samples.push_back(odd);
  song.orders = {0};
  song.patterns.resize(1);
  song.patterns[0].At(0, 0) = Cell{1, 428, 0, 0};
  return song;
}

TEST(ModWriter, HeaderLayout) {
  const std::vector<std::uint8_t> bytes = WriteMod(TinySong());
  // The 5-byte sample occupies 6 bytes in the file. This is an ASSERT because the checks below
  // index the bytes without bounds checks.
  ASSERT_EQ(bytes.size(), kModHeaderBytes + kModPatternBytes + 10 + 6);

  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "tiny");
  for (std::size_t i = 4; i < kModTitleBytes; ++i) EXPECT_EQ(bytes[i], 0) << i;

  const std::size_t first = HeaderAt(0);
  EXPECT_EQ(std::string(bytes.begin() + first, bytes.begin() + first + 4), "blip");
  EXPECT_EQ(bytes[first + 4], 0);
  // Ten bytes are five words. The loop fields are halved likewise: start 4 becomes 2 and length 6
  // becomes 3.
  EXPECT_EQ(WordAt(bytes, first + 22), 5u);  // length in words
  EXPECT_EQ(bytes[first + 24], 3);           // finetune
  EXPECT_EQ(bytes[first + 25], 48);          // volume
  EXPECT_EQ(WordAt(bytes, first + 26), 2u);  // repeat start in words
  EXPECT_EQ(WordAt(bytes, first + 28), 3u);  // repeat length in words

  const std::size_t second = HeaderAt(1);
  EXPECT_EQ(WordAt(bytes, second + 22), 3u) << "odd length padded to whole words";
  EXPECT_EQ(WordAt(bytes, second + 26), 0u);
  EXPECT_EQ(WordAt(bytes, second + 28), 1u) << "no loop is a one-word repeat";

  // Unused slots still get a header, with length zero but the same one-word repeat as an unlooped
  // sample.
  for (std::size_t i = 2; i < kModMaxSamples; ++i) {
    EXPECT_EQ(WordAt(bytes, HeaderAt(i) + 22), 0u) << "slot " << i;
    EXPECT_EQ(WordAt(bytes, HeaderAt(i) + 28), 1u) << "slot " << i;
  }

  EXPECT_EQ(bytes[950], 1) << "song length";
  EXPECT_EQ(bytes[951], kModRestartByte);
  // These bytes are the order table. The only order is pattern 0, so its used entry is zero just
  // like the unused ones.
  for (std::size_t i = 952; i < kModSignatureOffset; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(std::string(bytes.begin() + kModSignatureOffset, bytes.begin() + kModHeaderBytes),
            "M.K.");

  // Sample data follows the patterns in sample order, the odd one padded with a zero.
  const std::size_t data = kModHeaderBytes + kModPatternBytes;
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(bytes[data + i], static_cast<std::uint8_t>(i * 7)) << i;
  }
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(bytes[data + 10 + i], static_cast<std::uint8_t>(i * 7)) << i;
  }
  EXPECT_EQ(bytes[data + 15], 0);
}

TEST(ModWriter, SampleLengthIsBigEndianWords) {
  struct Case {
    std::size_t bytes;
    std::uint8_t high;
    std::uint8_t low;
  };
  // The stored value is half the byte count: 0x2468 becomes 0x1234. The 0x200 case would expose
  // swapped bytes, and the largest sample fills the field with 0xFFFF words. All lengths are even,
  // so no padding enters the size check.
  const Case cases[] = {
      {2, 0x00, 0x01}, {0x2468, 0x12, 0x34}, {0x200, 0x01, 0x00}, {kModMaxSampleBytes, 0xFF, 0xFF}};
  for (const Case& c : cases) {
    ModSong song = TinySong();
    song.samples = {MakeSample(c.bytes)};
    const std::vector<std::uint8_t> bytes = WriteMod(song);
    EXPECT_EQ(bytes[HeaderAt(0) + 22], c.high) << c.bytes;
    EXPECT_EQ(bytes[HeaderAt(0) + 23], c.low) << c.bytes;
    EXPECT_EQ(bytes.size(), kModHeaderBytes + kModPatternBytes + c.bytes);
  }
}

TEST(ModWriter, CellPacking) {
  struct Case {
    Cell cell;
    std::array<std::uint8_t, 4> packed;
  };
  // The sample number is split around the period. For sample 0x1F, period 0x358, effect 0xC,
  // parameter 0x40, the first byte joins the sample's high digit 1 with the period's 3, then comes
  // 0x58, then the sample's low digit F joined with the effect gives 0xFC, and the parameter ends
  // the cell.
  const Case cases[] = {
      {{0x1F, 0x358, 0xC, 0x40}, {0x13, 0x58, 0xFC, 0x40}},
      {{0x01, 428, 0x0, 0x00}, {0x01, 0xAC, 0x10, 0x00}},
      {{0x10, 113, 0xF, 0x7D}, {0x10, 0x71, 0x0F, 0x7D}},
      {{0x00, 0, 0xA, 0x0F}, {0x00, 0x00, 0x0A, 0x0F}},
  };
  constexpr std::size_t kRow = 37;
  constexpr std::size_t kChannel = 2;
  for (const Case& c : cases) {
    ModSong song = TinySong();
    // Fills the remaining slots so that sample 0x1F exists, since a cell naming a missing sample
    // is refused.
    song.samples.resize(kModMaxSamples, MakeSample(2));
    song.patterns.resize(2);
    // Both patterns must be in the orders, because an unreferenced one is refused. Using the
    // second also checks that a whole pattern is skipped: the cell lies (37 * 4 + 2) * 4 = 600
    // bytes into it.
    song.orders = {0, 1};
    song.patterns[1].At(kRow, kChannel) = c.cell;
    const std::vector<std::uint8_t> bytes = WriteMod(song);
    const std::size_t at =
        kModHeaderBytes + kModPatternBytes + (kRow * kModChannels + kChannel) * 4;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(bytes[at + i], c.packed[i]) << "byte " << i << " of cell " << int{c.cell.sample};
    }
    // The neighbours stay empty.
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(bytes[at - 4 + i], 0);
      EXPECT_EQ(bytes[at + 4 + i], 0);
    }
  }
}

TEST(ModWriter, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    std::function<void(ModSong&)> spoil;
  };
  // The odd loop cases stay inside the ten-byte sample, ending at 3 + 6 = 9 and 4 + 5 = 9, so
  // parity is their only fault.
  const Case cases[] = {
      {"title of 21 characters", [](ModSong& s) { s.title = std::string(21, 'x'); }},
      {"sample name of 23", [](ModSong& s) { s.samples[0].name = std::string(23, 'x'); }},
      {"32 samples", [](ModSong& s) { s.samples.resize(32, MakeSample(2)); }},
      {"volume 65", [](ModSong& s) { s.samples[0].volume = 65; }},
      {"finetune 16", [](ModSong& s) { s.samples[0].finetune = 16; }},
      {"sample too long", [](ModSong& s) { s.samples[0] = MakeSample(kModMaxSampleBytes + 1); }},
      {"odd loop start", [](ModSong& s) { s.samples[0].loopStart = 3; }},
      {"odd loop length", [](ModSong& s) { s.samples[0].loopLength = 5; }},
      {"loop past the end",
       [](ModSong& s) {
         // The start alone is within the sample, but 6 + 6 = 12 passes its 10 bytes.
         s.samples[0].loopStart = 6;
         s.samples[0].loopLength = 6;
       }},
      {"loop start beyond the end",
       [](ModSong& s) {
         s.samples[0].loopStart = 12;
         s.samples[0].loopLength = 2;
       }},
      {"loop start without loop",
       [](ModSong& s) {
         s.samples[0].loopStart = 2;
         s.samples[0].loopLength = 0;
       }},
      {"no orders", [](ModSong& s) { s.orders.clear(); }},
      {"129 orders", [](ModSong& s) { s.orders.assign(129, 0); }},
      {"order beyond patterns",
       [](ModSong& s) {
         s.orders = {0, 1};
       }},
      {"unreferenced pattern", [](ModSong& s) { s.patterns.resize(2); }},
      {"pattern 64",
       [](ModSong& s) {
         s.orders = {64};
         // Makes index 64 exist, so the order does not point beyond the patterns.
         s.patterns.resize(65);
       }},
      {"cell sample missing", [](ModSong& s) { s.patterns[0].At(3, 1).sample = 3; }},
      {"period of 13 bits", [](ModSong& s) { s.patterns[0].At(3, 1).period = 0x1000; }},
      {"effect of 5 bits", [](ModSong& s) { s.patterns[0].At(3, 1).effect = 0x10; }},
      {"no channels", [](ModSong& s) { s.patterns.assign(1, Pattern(0)); }},
      {"33 channels", [](ModSong& s) { s.patterns.assign(1, Pattern(kModMaxChannels + 1)); }},
      {"patterns of two widths",
       [](ModSong& s) {
         // Both patterns are referenced, leaving the differing widths as the reason to refuse.
         s.orders = {0, 1};
         s.patterns.push_back(Pattern(6));
       }},
  };
  for (const Case& c : cases) {
    ModSong song = TinySong();
    c.spoil(song);
    // Only the exception type is compared, so a case that breaks two rules cannot show which one
    // was caught.
    EXPECT_THROW(WriteMod(song), std::invalid_argument) << c.what;
  }
}

TEST(ModWriter, OtherChannelCountsHaveTheirSignatureAndRowWidth) {
  struct Case {
    std::size_t channels;
    const char* signature;
  };
  // One digit is followed by CHN and two digits by CH, keeping four characters; four channels use
  // M.K. instead.
  const Case cases[] = {{1, "1CHN"}, {4, "M.K."},  {6, "6CHN"},
                        {9, "9CHN"}, {12, "12CH"}, {kModMaxChannels, "32CH"}};
  for (const Case& c : cases) {
    ModSong song = TinySong();
    // Differs from the default restart byte, showing that the writer takes the value from the
    // song.
    song.restart = 0;
    song.patterns.assign(1, Pattern(c.channels));
    song.patterns[0].At(1, c.channels - 1) = Cell{1, 428, 0xC, 0x20};
    const std::vector<std::uint8_t> bytes = WriteMod(song);
    const std::size_t pattern_bytes = kModRows * c.channels * 4;
    ASSERT_EQ(bytes.size(), kModHeaderBytes + pattern_bytes + 10 + 6) << c.channels;
    EXPECT_EQ(
        std::string(bytes.begin() + kModSignatureOffset, bytes.begin() + kModSignatureOffset + 4),
        c.signature);
    EXPECT_EQ(bytes[951], 0) << "restart byte";
    // The last cell of row 1: one row of `channels` cells past the start, less one.
    const std::size_t at = kModHeaderBytes + (2 * c.channels - 1) * 4;
    EXPECT_EQ(bytes[at], 0x01) << c.channels;
    EXPECT_EQ(bytes[at + 1], 0xAC) << c.channels;
    EXPECT_EQ(bytes[at + 2], 0x1C) << c.channels;
    EXPECT_EQ(bytes[at + 3], 0x20) << c.channels;
    // The bound follows the pattern's own width, not the format's maximum.
    EXPECT_THROW(song.patterns[0].At(0, c.channels), std::out_of_range);
  }
}

TEST(ModWriter, PatternAccessIsBounded) {
  Pattern pattern;
  EXPECT_NO_THROW(pattern.At(kModRows - 1, kModChannels - 1));
  EXPECT_THROW(pattern.At(kModRows, 0), std::out_of_range);
  EXPECT_THROW(pattern.At(0, kModChannels), std::out_of_range);
}

TEST(ModWriter, NotesAndPeriods) {
  struct Case {
    const char* name;
    int note;
    std::uint16_t period;
  };
  // Notes count semitones from C-1, twelve to an octave, so A#2 is 12 + 10 = 22. Each octave up
  // halves the period, as 856, 428 and 214 show.
  const Case cases[] = {{"C-1", 0, 856},  {"A-1", 9, 508},  {"C-2", 12, 428},
                        {"A#2", 22, 240}, {"C-3", 24, 214}, {"B-3", 35, 113}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNote(c.name, 3), c.note) << c.name;
    EXPECT_EQ(NotePeriod(c.note), c.period) << c.name;
  }
  EXPECT_THROW(NotePeriod(-1), std::out_of_range);
  EXPECT_THROW(NotePeriod(kModNoteCount), std::out_of_range);
  // Covers an unknown letter, octaves on either side of the range, lower case, a sharp that has no
  // entry and a name cut short. The real length is passed so that the last one arrives as two
  // characters.
  for (const char* bad : {"H-2", "C-4", "C-0", "c-2", "E#1", "C-"}) {
    EXPECT_THROW(ParseNote(bad, std::string_view(bad).size()), std::invalid_argument) << bad;
  }
  EXPECT_THROW(ParseNote(nullptr, 3), std::invalid_argument);
}

TEST(ModWriter, OutputLoadsAsAProTrackerModule) {
  ModSong song = TinySong();
  song.patterns[0].At(16, 3) = Cell{2, 856, 0, 0};
  const std::vector<std::uint8_t> bytes = WriteMod(song);
  // Declared before the module because libopenmpt keeps a reference to the log stream for the
  // module's lifetime.
  std::ostringstream log;
  openmpt::module module(bytes, log);
  EXPECT_EQ(module.get_num_channels(), 4);
  EXPECT_EQ(module.get_num_orders(), 1);
  EXPECT_EQ(module.get_num_patterns(), 1);
  EXPECT_EQ(module.get_num_samples(), 31) << "a MOD always has 31 slots";
  EXPECT_EQ(module.get_sample_names().at(0), "blip");
  EXPECT_EQ(module.get_pattern_num_rows(0), 64);
  EXPECT_EQ(module.get_sample_names().at(1), "odd one");
  EXPECT_EQ(module.get_metadata("title"), "tiny");
  const auto cell = [&](int row, int channel, int command) {
    return module.get_pattern_row_channel_command(0, row, channel, command);
  };
  EXPECT_EQ(cell(0, 0, openmpt::module::command_instrument), 1);
  EXPECT_EQ(cell(16, 3, openmpt::module::command_instrument), 2);
  // Comparing the difference avoids depending on libopenmpt's own note numbering.
  EXPECT_EQ(cell(0, 0, openmpt::module::command_note) - cell(16, 3, openmpt::module::command_note),
            12)
      << "period 428 is one octave above 856";
}

}  // namespace
}  // namespace demopack::tune

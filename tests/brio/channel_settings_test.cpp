// BRIO.INF, or the defaults, reach the control block and the driver's channel records.

#include <gtest/gtest.h>

#include <array>

#include "brio_fixture.h"

namespace demopack::scenario {
namespace {

// One BRIO.INF and what a start with it must leave behind. The file's layout, as the cases show
// it: byte 0 without effect, 1 to 4 the pans, 5 the selector, 6 to 9 the levels, 10 the option
// value.
struct SettingsCase {
  const char* label;
  // An empty vector is a different case from nullopt: the file then exists but holds no bytes.
  std::optional<std::vector<std::uint8_t>> file;  // nullopt: no BRIO.INF
  std::uint8_t selector;
  // Expected result, not the file's byte 10: that byte counts for selector 0, while selector 1
  // gives 1 and the other selectors here give 0.
  std::uint8_t option;
  std::array<std::uint8_t, 4> pans;
  std::array<std::uint8_t, 4> levels;
};

// GoogleTest finds this by its name and prints the label instead of a byte dump of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.label;
}

// Nine bytes longer than the settings. Selector 7 makes the expected option 0 although byte 10
// holds 5.
std::vector<std::uint8_t> Twenty() {
  std::vector<std::uint8_t> b = {9, 1, 2, 3, 4, 7, 50, 60, 70, 80, 5};
  for (int i = 0; i < 9; ++i) b.push_back(0x77);  // never read
  return b;
}

// A short file replaces just the bytes it has: in seven_bytes the 42 at byte 6 becomes the level
// of channel 0, and channels 1 to 3 keep 100.
const SettingsCase kSettings[] = {
    {"none", std::nullopt, 100, 0, {3, 12, 12, 3}, {100, 100, 100, 100}},
    {"empty", std::vector<std::uint8_t>{}, 100, 0, {3, 12, 12, 3}, {100, 100, 100, 100}},
    // Bytes 0 to 5 from the file, the rest defaults; selector 0 takes option value 0.
    {"six_bytes",
     std::vector<std::uint8_t>{0xFF, 1, 2, 3, 4, 0},
     0,
     0,
     {1, 2, 3, 4},
     {100, 100, 100, 100}},
    {"eleven",
     std::vector<std::uint8_t>{0, 5, 6, 7, 8, 0, 10, 20, 30, 40, 9},
     0,
     9,
     {5, 6, 7, 8},
     {10, 20, 30, 40}},
    {"twenty", Twenty(), 7, 0, {1, 2, 3, 4}, {50, 60, 70, 80}},
    {"selector_one",
     std::vector<std::uint8_t>{0, 3, 12, 12, 3, 1, 100, 100, 100, 100, 9},
     1,
     1,
     {3, 12, 12, 3},
     {100, 100, 100, 100}},
    {"selector_two",
     std::vector<std::uint8_t>{0, 3, 12, 12, 3, 2, 100, 100, 100, 100, 9},
     2,
     0,
     {3, 12, 12, 3},
     {100, 100, 100, 100}},
    {"selector_255",
     std::vector<std::uint8_t>{0, 3, 12, 12, 3, 255, 100, 100, 100, 100, 9},
     255,
     0,
     {3, 12, 12, 3},
     {100, 100, 100, 100}},
    // No range test: values pass unchanged.
    {"pan_200",
     std::vector<std::uint8_t>{0, 200, 12, 12, 255, 100, 0, 255, 101, 100, 0},
     100,
     0,
     {200, 12, 12, 255},
     {0, 255, 101, 100}},
    {"seven_bytes",
     std::vector<std::uint8_t>{0, 3, 12, 12, 3, 100, 42},
     100,
     0,
     {3, 12, 12, 3},
     {42, 100, 100, 100}},
};

class ChannelSettings : public BrioScenario, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ChannelSettings, ReachControlBlockAndRecords) {
  const auto& c = GetParam();
  if (c.file) WriteFile("SOUND/BRIO.INF", *c.file);
  ASSERT_EQ(StartDefault(), 0) << console;
  const auto copy = CopyBehindVector();
  ASSERT_TRUE(copy.has_value());
  // Must stay an ASSERT, since calls[3] below relies on function 10 being the fourth call.
  ASSERT_EQ(Functions(), (std::vector<std::uint16_t>{0, 3, 9, 10, 4}))
      << "function 9 is called whether or not the file was read";

  // Selector and option are in place when function 10 runs.
  const auto& apply = calls[3].control_block;
  EXPECT_EQ(apply[sound_abi::offset::kSelector], c.selector);
  EXPECT_EQ(apply[sound_abi::offset::kOption], c.option);

  const Memory& mem = machine.memory();
  // The table lies in the driver's own block, at the address the test driver stored during
  // function 10.
  const FarPtr table{kRecordsAt, copy->image};
  for (int i = 0; i < 4; ++i) {
    const FarPtr record = sound_abi::ChannelRecord(table, i);
    EXPECT_EQ(mem.Read8(record + sound_abi::kRecordPan), c.pans[static_cast<std::size_t>(i)])
        << "channel " << i;
    EXPECT_EQ(mem.Read8(record + sound_abi::kRecordLevel), c.levels[static_cast<std::size_t>(i)])
        << "channel " << i;
  }
  // Nothing past the four records is written.
  const FarPtr after = sound_abi::ChannelRecord(table, 4);
  const auto image = TestDriverImage();
  // The eight tail bytes run from 98h to 9Fh: index 248 holds A0h + 248, cut to a byte.
  for (std::uint16_t b = 0; b < 8; ++b) {
    EXPECT_EQ(mem.Read8(after + b), image[kRecordsAt + 4u * 54u + b]);
  }
  EXPECT_EQ(dos.open_files(), 0u);
  EXPECT_TRUE(ArenaHolds({*copy}));
}

// The label becomes the end of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, ChannelSettings, ::testing::ValuesIn(kSettings),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(BrioScenario, SettingsFileIsReadWithOneElevenByteRead) {
  WriteFile("SOUND/BRIO.INF", Twenty());
  ASSERT_EQ(StartDefault(), 0);
  const auto opens = DosCallsOf(0x3D);
  ASSERT_EQ(opens.size(), 2u);
  // The first open is the module, the second BRIO.INF; DOS returns the handle in AX.
  const std::uint16_t handle = opens[1].out.ax;
  std::vector<DosCall> reads;
  for (const auto& r : DosCallsOf(0x3F)) {
    // DOS may give both files the same handle number, so module reads can be in this list too;
    // hence the check of the last one.
    if (r.in.bx == handle && r.in.ds != 0) reads.push_back(r);
  }
  // The last read of that handle is the settings read: 11 bytes into the image at 26h.
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().in.cx, 11);
  const auto copy = CopyBehindVector();
  EXPECT_EQ(reads.back().in.ds, copy->seg());
  EXPECT_EQ(reads.back().in.dx, sound_abi::offset::kChannelSettings);
  // Byte 0 is kept in the layout as read but has no effect anywhere.
  EXPECT_EQ(machine.memory().Read8(FarPtr{sound_abi::offset::kChannelSettings, copy->seg()}), 9);
}

TEST_F(BrioScenario, ByteZeroOfTheSettingsHasNoEffect) {
  std::vector<std::vector<std::uint8_t>> records;
  // The second start replaces the first copy and loads a new image, so its records begin as
  // canaries again.
  for (std::uint8_t first : {std::uint8_t{0}, std::uint8_t{0xA5}}) {
    // Selector 0 lets byte 10 through, so both runs should end with option 3.
    WriteFile("SOUND/BRIO.INF", std::vector<std::uint8_t>{first, 1, 2, 3, 4, 0, 5, 6, 7, 8, 3});
    ASSERT_EQ(StartDefault(), 0);
    const auto copy = CopyBehindVector();
    // All 216 bytes are taken, canaries included, so a stray write caused by byte 0 would show as
    // well.
    auto bytes = machine.memory().ReadVector(Memory::Linear(copy->image, kRecordsAt), 4 * 54);
    bytes.push_back(machine.memory().Read8(FarPtr{sound_abi::offset::kSelector, copy->seg()}));
    bytes.push_back(machine.memory().Read8(FarPtr{sound_abi::offset::kOption, copy->seg()}));
    records.push_back(bytes);
  }
  EXPECT_EQ(records[0], records[1]);
}

}  // namespace
}  // namespace demopack::scenario

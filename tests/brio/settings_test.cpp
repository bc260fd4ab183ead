#include "brio/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/brio_cases.h"

namespace demopack::brio {
namespace {

TEST(ParseTuneName, TailCases) {
  for (const auto& c : brio_cases::TailCases()) {
    const std::vector<std::uint8_t> tail(c.tail.begin(), c.tail.end());
    EXPECT_EQ(ParseTuneName(tail), c.name) << c.label;
  }
}

std::vector<std::uint8_t> Env(std::initializer_list<std::string_view> entries) {
  std::vector<std::uint8_t> block;
  for (auto e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(0);
  }
  block.push_back(0);
  block.push_back(0x01);  // what follows the list in a program's block
  block.push_back(0x00);
  return block;
}

TEST(GetEnvValue, Lookups) {
  struct Case {
    std::vector<std::uint8_t> env;
    std::string value;
  };
  const Case cases[] = {
      {Env({"PATH=C:\\", "ORPHEA=2511100,C:\\SOUND"}), "2511100,C:\\SOUND"},
      {Env({"orphea=2511100,C:\\SOUND"}), ""},                 // case matters
      {Env({"ORPHEAX=1", "ORPHEA=2"}), "2"},                   // a longer name does not match
      {Env({"ORPHEAX=1"}), ""},
      {Env({"ORPHEA=first", "ORPHEA=second"}), "first"},
      {Env({"ORPHEA="}), ""},
      {Env({}), ""},
      {Env({"ORPHEA=" + std::string(90, 'x')}), std::string(80, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(GetEnvValue(c.env, "ORPHEA"), c.value);
  EXPECT_EQ(GetEnvValue(Env({"A=1"}), ""), "");
}

// The lookup reads nothing at or past offset 7FFEh of the block: an entry must be
// ended, and ORPHEA's name and "=" must lie, before it.
TEST(GetEnvValue, NothingAtOrPastTheScanLimitCounts) {
  // A filler entry "F=xx..." whose NUL is at `filler_end`, then ORPHEA=1 and the end
  // of the list, in a block larger than the limit.
  const auto block = [](std::size_t filler_end) {
    std::vector<std::uint8_t> env(0x9000, 'x');
    env[0] = 'F';
    env[1] = '=';
    env[filler_end] = 0;
    const std::string rest = "ORPHEA=1";
    std::copy(rest.begin(), rest.end(), env.begin() + static_cast<std::ptrdiff_t>(filler_end + 1));
    env[filler_end + 1 + rest.size()] = 0;
    env[filler_end + 2 + rest.size()] = 0;
    return env;
  };
  struct Case {
    std::size_t filler_end;
    const char* value;
  };
  const Case cases[] = {
      {0x7000, "1"},
      {0x7FF6, "1"},  // ORPHEA at 7FF7h: its "=" at 7FFDh, the last byte looked at
      {0x7FF7, ""},   // its "=" at 7FFEh
      {0x7FFD, ""},   // ORPHEA starts at the limit
      {0x7FFE, ""},   // the filler is not ended before the limit
      {0x8400, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetEnvValue(block(c.filler_end), "ORPHEA"), c.value)
        << "filler ended at " << std::hex << c.filler_end;
  }
  // A block with no NUL at all.
  EXPECT_EQ(GetEnvValue(std::vector<std::uint8_t>(0x9000, 'x'), "ORPHEA"), "");
}

TEST(SoundSettingsTest, PositionsAndFields) {
  for (const auto& c : brio_cases::SettingsCases()) {
    const auto test = TestSoundSettings(WithClosingBackslash(c.value));
    EXPECT_EQ(test.legal, c.legal) << c.value;
    if (c.legal) {
      EXPECT_EQ(test.settings, c.settings) << c.value;
    }
  }
}

TEST(SoundSettingsTest, FieldsAreKeptUpToTheFailingPosition) {
  const auto test = TestSoundSettings("2501100,\\");
  EXPECT_FALSE(test.legal);
  EXPECT_EQ(test.positions_passed, 2);
  EXPECT_EQ(test.settings.port, 0x220);
  EXPECT_EQ(test.settings.irq, 11);
}

TEST(WithClosingBackslash, AddsOnlyWhenMissing) {
  EXPECT_EQ(WithClosingBackslash("0011100,C:\\SOUND"), "0011100,C:\\SOUND\\");
  EXPECT_EQ(WithClosingBackslash("0011100,C:\\SOUND\\"), "0011100,C:\\SOUND\\");
  EXPECT_EQ(WithClosingBackslash("0011100,C:/SOUND/"), "0011100,C:/SOUND/\\");
}

}  // namespace
}  // namespace demopack::brio

#include "brio/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace demopack::brio {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ParseTuneName, TailCases) {
  struct Case {
    std::string tail;
    std::optional<std::string> name;
  };
  const std::string long_name(100, 'a');
  const Case cases[] = {
      {"", std::nullopt},
      {"    ", std::nullopt},
      {" tune", "tune.MOD"},
      {" tune.xm", "tune.xm"},
      {" ..\\mods\\tune", "..\\mods\\tune"},
      {"  tune", " tune.MOD"},        // two blanks: one stays in front
      {"tune", "une.MOD"},            // no blank: the first character is lost
      {" tune other", "tune other.MOD"},
      {" tune\rrest", "tune.MOD"},     // a carriage return ends the scan
      {" \ttune", "\ttune.MOD"},       // a tab is a name character
      {" " + long_name, std::string(80, 'a').substr(0, 79) + "a.MOD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseTuneName(Bytes(c.tail)), c.name) << "tail \"" << c.tail << "\"";
  }
}

TEST(ParseTuneName, LongNameScansEightyCharacters) {
  // 80 characters are scanned after the blank; the name runs from the tail's second
  // character to the last scanned one. A full stop after the window does not count.
  const std::string tail = " " + std::string(85, 'b') + ".x";
  const auto name = ParseTuneName(Bytes(tail));
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, std::string(80, 'b') + ".MOD");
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

TEST(GetEnvValue, UnendedEntryStopsAtTheScanLimit) {
  std::vector<std::uint8_t> env(0x9000, 'x');
  const std::string tail = "ORPHEA=1";
  std::copy(tail.begin(), tail.end(), env.begin() + 0x7FF0);
  EXPECT_EQ(GetEnvValue(env, "ORPHEA"), "");
}

TEST(SoundSettingsTest, PositionsAndFields) {
  struct Case {
    std::string value;
    bool legal;
    SoundSettings settings;
  };
  const Case cases[] = {
      {"2511100,C:\\SOUND\\", true, {0x220, 11, 2, 1, 1}},
      {"0011100,\\", true, {0, 0, 2, 1, 1}},
      {"7777712,X\\", true, {0x270, 15, 15, 7, 7}},
      {"2501100,\\", false, {}},   // position 3 may not be 0
      {"2511100;\\", false, {}},   // separator must be a comma
      {"2511100 \\", false, {}},
      {"2511100\\", false, {}},    // seven characters: the added backslash fails
      {"8511100,\\", false, {}},
      {"2511120,\\", false, {}},   // position 6 only 0 or 1
      {"2511103,\\", false, {}},   // position 7 only 0 to 2
      {"/511100,\\", false, {}},   // below "0" fails too (unsigned compare)
  };
  for (const auto& c : cases) {
    const auto test = TestSoundSettings(c.value);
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

// Inputs at frames and their log: the text form read back as written, every kind of bad
// line refused with its line and what is wrong, and a replay that gives each input to
// the machine at its frame.

#include "package/run_inputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace demopack::package {
namespace {

TEST(InputLog, ReadsBackWhatItWrites) {
  const std::vector<RunInput> inputs = {
      {0, InputKind::kKey, 0x1C0D}, {812, InputKind::kKey, 0x1579}, {812, InputKind::kSkip, 0},
      {2100, InputKind::kPause, 0}, {2102, InputKind::kStep, 0},     {2103, InputKind::kResume, 0},
      {3000, InputKind::kQuit, 0},
  };
  const std::string text = InputLogText(inputs);
  EXPECT_EQ(ParseInputLog(text), inputs);
  EXPECT_NE(text.find("812 key 1579\n"), std::string::npos) << text;
}

TEST(InputLog, KeysByWordNameOrCharacterCommentsAndBlankLines) {
  const auto inputs = ParseInputLog("# made by hand\n\n  5   key Enter  \n6 key y # the answer\r\n7 key Y\n8 key 011B\n");
  const std::vector<RunInput> expected = {
      {5, InputKind::kKey, 0x1C0D}, {6, InputKind::kKey, 0x1579}, {7, InputKind::kKey, 0x1559},
      {8, InputKind::kKey, 0x011B}};
  EXPECT_EQ(inputs, expected);
}

TEST(InputLog, ABadLineIsNamedWithWhatIsWrong) {
  struct Case {
    std::string text;
    std::string said;  // the start of the message
  };
  const Case cases[] = {
      {"5 key a\nfive key a\n", "line 2: \"five\" is no frame number"},
      {"5 jump\n", "line 1: \"jump\" is no input"},
      {"7 key a\n6 key b\n", "line 2: frame 6 comes after frame 7"},
      {"5\n", "line 1: frame 5 has no input"},
      {"5 key\n", "line 1: a key needs"},
      {"5 key F13\n", "line 1: \"F13\" is no key"},
      {"5 key a b\n", "line 1: \"b\" after the input is too much"},
      {"5 skip now\n", "line 1: \"now\" after the input is too much"},
      {"1234567890123 quit\n", "line 1: frame \"1234567890123\" is too large"},
      {"1 key a\n" + std::string(300, 'x') + "\n", "line 2: longer than 256 characters"},
      {std::string("3 key \x01\n"), "line 1: \"?\" is no key"},
  };
  for (const auto& c : cases) {
    try {
      ParseInputLog(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const InputLogError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.said, 0), 0u) << error.what();
    }
  }
}

// A machine waiting for a key, frame by frame: the replay's key comes at its frame, a
// quit stops the run at its frame.
TEST(InputReplay, GivesEachInputAtItsFrame) {
  Machine machine;
  std::vector<RunInput> told;
  InputReplay replay(machine, {{0, InputKind::kKey, 0x1E61}, {40, InputKind::kKey, 0x3062}, {40, InputKind::kPause, 0},
                               {90, InputKind::kQuit, 0}},
                     [&](const RunInput& input) { told.push_back(input); });
  std::uint64_t frame = 0;
  const auto watch = machine.AddFrameObserver([&](const FrameEvent& event) { frame = event.number + 1; });
  EXPECT_EQ(machine.WaitKey(), 0x1E61);  // given before the first frame
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(machine.WaitKey(), 0x3062);
  EXPECT_EQ(frame, 40u);
  EXPECT_THROW(machine.WaitKey(), MachineStopped);
  EXPECT_EQ(frame, 90u);
  EXPECT_EQ(told.size(), 4u);
}

}  // namespace
}  // namespace demopack::package

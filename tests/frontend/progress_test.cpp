#include "host/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace demopack::host {
namespace {

constexpr double kFrameRate = 125875.0 / 1796.0;

TEST(Progress, SpeedIsMachineTimeOverWallTime) {
  EXPECT_DOUBLE_EQ(SpeedOf({700, {}, 700 / kFrameRate / 4}), 4.0);
  EXPECT_DOUBLE_EQ(SpeedOf({700, {}, 0}), 0.0);
}

TEST(Progress, LinesShowFramesTotalSpeedAndTimeLeft) {
  struct Case {
    ProgressState state;
    std::string line;
  };
  const Case cases[] = {
      {{0, {}, 0}, "frame 0"},
      {{350, {}, 350 / kFrameRate / 2}, "frame 350  2.0x real time"},
      {{350, 700, 350 / kFrameRate / 4},
       "frame 350 of 700 [##########..........] 50%  4.0x real time  0:01 left"},
      {{700, 700, 10}, "frame 700 of 700 [####################] 100%  1.0x real time"},
      {{100, 70'100, 100 / kFrameRate},
       "frame 100 of 70100 [....................] 0%  1.0x real "
       "time  16:39 left"},
      {{10, 1'000'000, 10 / kFrameRate},
       "frame 10 of 1000000 [....................] 0%  1.0x "
       "real time  3:57:48 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.state), c.line);
}

TEST(Progress, NothingIsDrawnOnAStreamThatIsNoTerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    ProgressBar bar(file, 10);
    EXPECT_FALSE(bar.enabled());
    for (std::uint64_t f = 0; f <= 10; ++f) bar.Update(f);
  }
  EXPECT_EQ(std::ftell(file), 0);
  std::fclose(file);
}

TEST(Progress, ADrawnBarRewritesOneLineAndEndsIt) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    ProgressBar bar(file, 10, /*force=*/true);
    bar.Update(3);
    bar.Update(4);  // within the redraw interval: not drawn
    bar.Finish();
    bar.Finish();
  }
  std::rewind(file);
  std::string text(256, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '\r');
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("frame 3 of 10"), 1u);
  EXPECT_NE(text.find("\rframe 4 of 10"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
}  // namespace demopack::host

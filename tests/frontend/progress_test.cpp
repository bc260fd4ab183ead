#include "host/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace demopack::host {
namespace {

constexpr double kFrameRate = 125875.0 / 1796.0;

TEST(Progress, SpeedIsMachineTimeOverWallTime) {
  EXPECT_DOUBLE_EQ(SpeedOf({700, {}, 700 / kFrameRate / 4}), 4.0);
  EXPECT_DOUBLE_EQ(SpeedOf({700, {}, 0}), 0.0);
}

TEST(Progress, LinesShowFramesOfTheTotalElapsedAndTimeLeft) {
  struct Case {
    ProgressState state;
    std::string line;
  };
  const Case cases[] = {
      {{0, {}, 0}, "frame 0  0:00 elapsed"},
      {{0, 700, 0}, "frame 0 of 700 [....................] 0%  0:00 elapsed"},
      {{350, {}, 350 / kFrameRate / 2}, "frame 350  0:02 elapsed  2.0x real time"},
      {{350, 700, 350 / kFrameRate / 4},
       "frame 350 of 700 [##########..........] 50%  0:01 elapsed  0:01 left  4.0x real time"},
      {{700, 700, 10}, "frame 700 of 700 [####################] 100%  0:10 elapsed  1.0x real time"},
      {{100, 70'100, 100 / kFrameRate},
       "frame 100 of 70100 [....................] 0%  0:01 elapsed  16:39 left  1.0x real time"},
      {{10, 1'000'000, 10 / kFrameRate},
       "frame 10 of 1000000 [....................] 0%  0:00 elapsed  3:57:48 left  1.0x real "
       "time"},
      {{7000, 7000, 3725}, "frame 7000 of 7000 [####################] 100%  1:02:05 elapsed  0.0x "
                           "real time"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.state), c.line);
}

TEST(Progress, LengthsAndSizesReadAsPeopleWriteThem) {
  EXPECT_EQ(FormatLength(0), "0:00.00");
  EXPECT_EQ(FormatLength(63.864), "1:03.86");
  EXPECT_EQ(FormatLength(59.999), "1:00.00");
  EXPECT_EQ(FormatLength(3723.5), "1:02:03.50");
  EXPECT_EQ(FormatSize(1), "1 byte");
  EXPECT_EQ(FormatSize(999), "999 bytes");
  EXPECT_EQ(FormatSize(45'300), "45.3 kB");
  EXPECT_EQ(FormatSize(52'140'000), "52.1 MB");
  EXPECT_EQ(FormatSize(1'250'000'000), "1.25 GB");
}

std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  return text;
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

TEST(Progress, ADrawnBarRewritesOneLineAndLeavesItEmpty) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    ProgressBar bar(file, 10, /*force=*/true);
    bar.Update(3);
    bar.Update(4);  // within the redraw interval: not drawn
    bar.Finish();
    bar.Finish();
  }
  const std::string text = ReadAll(file);
  std::fclose(file);
  EXPECT_EQ(text.find("\rframe 3 of 10"), 0u) << text;
  EXPECT_EQ(text.find("frame 4"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0);
  // Finish takes the bar away, so the last thing written clears the line.
  EXPECT_TRUE(text.ends_with("\r\x1b[K")) << text;
}

TEST(Progress, TheRunsOwnOutputNeverRunsIntoTheBar) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // The bar and the run's text share one stream here, as they share a terminal.
    ProgressBar bar(file, 10, /*force=*/true);
    bar.Update(1);
    bar.Print("C:\\>RECFILL\r\n", file);
    bar.Update(2);  // back at once after text, on a line of its own
    bar.Print("C:\\>", file);
    bar.Update(3);
    bar.Finish();
  }
  const std::string text = ReadAll(file);
  std::fclose(file);
  const std::string clear = "\r\x1b[K";
  // Each piece of text starts on a cleared line, and after a line left open the bar
  // moves down one line instead of writing over it.
  EXPECT_NE(text.find(clear + "C:\\>RECFILL\r\n\rframe 2 of 10"), std::string::npos) << text;
  EXPECT_NE(text.find(clear + "C:\\>\n\rframe 3 of 10"), std::string::npos) << text;
}

}  // namespace
}  // namespace demopack::host

#include "host/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
      {{700, 700, 10},
       "frame 700 of 700 [####################] 100%  0:10 elapsed  1.0x real time"},
      {{100, 70'100, 100 / kFrameRate},
       "frame 100 of 70100 [....................] 0%  0:01 elapsed  16:39 left  1.0x real time"},
      {{10, 1'000'000, 10 / kFrameRate},
       "frame 10 of 1000000 [....................] 0%  0:00 elapsed  3:57:48 left  1.0x real "
       "time"},
      {{7000, 7000, 3725},
       "frame 7000 of 7000 [####################] 100%  1:02:05 elapsed  0.0x "
       "real time"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.state), c.line);
}

// On a narrow terminal the line loses its least useful fields first, one at a time
// (speed, time elapsed, bar, percentage), and keeps frames done of the total and the
// time left to the end; each layout is taken exactly while it fits.
TEST(Progress, ANarrowLineKeepsFramesOfTheTotalAndTimeLeft) {
  const ProgressState state{350, 700, 350 / kFrameRate / 4};
  const std::string layouts[] = {
      "frame 350 of 700 [##########..........] 50%  0:01 elapsed  0:01 left  4.0x real time",
      "frame 350 of 700 [##########..........] 50%  0:01 elapsed  0:01 left",
      "frame 350 of 700 [##########..........] 50%  0:01 left",
      "frame 350 of 700 50%  0:01 left",
      "frame 350 of 700  0:01 left",
      "350/700 0:01 left",
  };
  EXPECT_EQ(FormatProgress(state, 0), layouts[0]);
  EXPECT_EQ(FormatProgress(state, 200), layouts[0]);
  for (std::size_t i = 0; i < std::size(layouts); ++i) {
    EXPECT_EQ(FormatProgress(state, layouts[i].size()), layouts[i])
        << "width " << layouts[i].size();
    if (i + 1 < std::size(layouts)) {
      EXPECT_EQ(FormatProgress(state, layouts[i].size() - 1), layouts[i + 1])
          << "width " << layouts[i].size() - 1;
    }
  }
  // Terminals as people have them, and narrower than any layout: cut, never wrapped.
  struct Case {
    ProgressState state;
    std::size_t width;
    std::string line;
  };
  const Case cases[] = {
      {state, 79, layouts[1]},
      {state, 59, layouts[2]},
      {state, 39, layouts[3]},
      {state, 19, layouts[5]},
      {state, 10, "350/700 0:"},
      {{100, 70'100, 100 / kFrameRate}, 39, "frame 100 of 70100 0%  16:39 left"},
      {{700, 700, 10}, 50, "frame 700 of 700 [####################] 100%"},  // nothing left
      {{350, {}, 350 / kFrameRate / 2}, 30, "frame 350  0:02 elapsed"},
      {{350, {}, 350 / kFrameRate / 2}, 12, "frame 350"},
      {{350, {}, 350 / kFrameRate / 2}, 5, "350"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatProgress(c.state, c.width), c.line) << "width " << c.width;
    EXPECT_LE(FormatProgress(c.state, c.width).size(), c.width);
  }
}

// The bar on a real terminal 40 columns wide (a pseudo-terminal): drawn in 39 of them.
TEST(Progress, TheBarFitsTheTerminalsWidth) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  winsize size{};
  size.ws_col = 40;
  size.ws_row = 24;
  ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
  std::FILE* terminal = ::fdopen(slave, "w");
  ASSERT_NE(terminal, nullptr);
  {
    ProgressBar bar(terminal, 700);
    ASSERT_TRUE(bar.enabled());
    bar.Update(350);
  }
  std::fclose(terminal);
  std::string text(4096, '\0');
  const auto got = ::read(master, text.data(), text.size());
  ::close(master);
  ASSERT_GT(got, 0);
  text.resize(static_cast<std::size_t>(got));
  ASSERT_EQ(text.rfind("\rframe 350 of 700 ", 0), 0u) << text;
  const std::string line = text.substr(1, text.find('\x1b') - 1);
  EXPECT_LE(line.size(), 39u) << line;
  EXPECT_TRUE(line.ends_with(" left")) << line;  // the time left kept, the speed dropped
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

#include "app/terminal_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "app/interrupt_watch.h"
#include "app/session.h"
#include "package/code_page.h"

namespace demopack::app {
namespace {

using namespace std::string_literals;

TEST(TerminalText, CodePage437AsUnicodeWithoutControlBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Press a key\r\n", "Press a key\r\n"},
      {"a\tb", "a\tb"},
      {"\x1B[2J\x07gone\x08\x7F\x00!"s, "[2Jgone!"},  // ESC, BEL, BS, DEL, NUL dropped
      {"\x82t\x82", "\xC3\xA9t\xC3\xA9"},           // été
      {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // a box's top
      {"\xE1\xE3\xF8", "\xC3\x9F\xCF\x80\xC2\xB0"},              // sharp s, pi, degree
      {"\x9E\xFF", "\xE2\x82\xA7\xC2\xA0"},                      // peseta, no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.in), c.out) << c.in;
}

// Every character of 80h to FFh against the code page's chart, a row of sixteen at a
// time: one character swapped for another shows here.
TEST(TerminalText, EveryUpperHalfCharacterIsTheChartsOne) {
  const char* const rows[8] = {
      "ÇüéâäàåçêëèïîìÄÅ",  // 80
      "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  // 90
      "áíóúñÑªº¿⌐¬½¼¡«»",  // A0
      "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",  // B0
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",  // C0
      "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  // D0
      "αßΓπΣσµτΦΘΩδ∞φε∩",  // E0
      "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",  // F0
  };
  for (int row = 0; row < 8; ++row) {
    std::string bytes;
    for (int column = 0; column < 16; ++column) bytes += static_cast<char>(0x80 + 16 * row + column);
    EXPECT_EQ(TerminalText(bytes), rows[row]) << "row " << std::hex << 0x80 + 16 * row;
  }
}

// The other way, for command lines: the UTF-8 of every character of the code page gives
// its byte back.
TEST(TerminalText, EveryCharacterShownConvertsBackToItsByte) {
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F) continue;  // DEL is dropped on the way out
    const std::string byte(1, static_cast<char>(b));
    const auto back = package::Utf8ToCp437(TerminalText(byte));
    EXPECT_EQ(back.problem, "") << std::hex << b;
    EXPECT_EQ(back.bytes, byte) << std::hex << b;
  }
}

// Where the programs' console goes when a front end takes it (`demopack record` on a
// terminal): the same terminal text, never the machine's raw bytes. The command line,
// typed as UTF-8, comes back as it was typed.
TEST(TerminalText, AFrontEndsConsoleGetsTerminalText) {
  std::string seen;
  RunOptions options;
  options.headless = true;
  options.no_gus = true;
  options.commands = {"ECHO \u00E9t\u00E9 \x1B[2J\u2554\u2550\u2557"};
  options.console_out = [&seen](std::string_view text) { seen += text; };
  Session session(options);
  session.RunCommands();
  const std::string shown = "\xC3\xA9t\xC3\xA9 [2J\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n";
  EXPECT_EQ(seen, "C:\\>ECHO " + shown + shown);  // the command line as typed, then its output
}

// The reader of standard output goes away (`demopack run | head`): the write fails
// with EPIPE, the run stops at once, and its status is that of an interrupted run.
[[noreturn]] void RunIntoAClosedPipe(bool realtime) {
  BlockInterruptSignals();  // as main() does: no SIGPIPE ends the process first
  int ends[2];
  if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) std::_Exit(90);
  ::close(ends[0]);
  ::close(ends[1]);
  RunOptions options;
  options.headless = true;
  options.realtime = realtime;
  options.no_gus = true;
  options.commands = {"MEM", "RECFILL", "LOGOSHOW"};  // MEM prints; the shows would not
  std::uint64_t frames = 0;
  Registration counter;
  const int status = Run(options, [&](Session& session) {
    counter = session.machine().AddFrameObserver([&frames](const FrameEvent&) { ++frames; });
  });
  if (status != kInterruptedStatus) std::_Exit(91);
  std::_Exit(frames == 0 ? 0 : 92);  // 92: the shows ran on after the pipe closed
}

TEST(TerminalEcho, AClosedStandardOutputStopsTheRunWithStatus130) {
  for (const bool realtime : {false, true}) {
    SCOPED_TRACE(realtime ? "real time" : "virtual time");
    EXPECT_EXIT(RunIntoAClosedPipe(realtime), ::testing::ExitedWithCode(0), "");
  }
}

// Once the reader has gone, nothing more is written and the run hears of it once.
TEST(TerminalEcho, AClosedPipeIsReportedOnce) {
  const auto write_twice = [] {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) std::_Exit(90);
    ::close(ends[0]);
    ::close(ends[1]);
    std::signal(SIGPIPE, SIG_IGN);
    int closed = 0;
    auto echo = TerminalEcho([&closed] { ++closed; });
    echo("first\r\n");
    echo("second\r\n");
    std::_Exit(closed);
  };
  EXPECT_EXIT(write_twice(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace demopack::app

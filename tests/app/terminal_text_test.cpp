#include "app/terminal_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace demopack::app

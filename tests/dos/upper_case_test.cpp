#include "dos/upper_case.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace demopack::dos {
namespace {

TEST(UpperCase, ChangesTheAsciiLettersOnly) {
  struct Case {
    std::string_view text;
    std::string_view upper;
  };
  // 0x82 and 0xA0 are e-acute and a-acute in code page 437: no ASCII letter, so kept.
  const Case cases[] = {
      {"demo.bat", "DEMO.BAT"},
      {"Hold 5", "HOLD 5"},
      {"a:\\tunes\\x_y-1.mod", "A:\\TUNES\\X_Y-1.MOD"},
      {"@[`{", "@[`{"},
      {"caf\x82 \xA0z", "CAF\x82 \xA0Z"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Upper(c.text), c.upper) << c.text;
  static_assert(Upper('q') == 'Q' && Upper('Q') == 'Q' && Upper('\x82') == '\x82');
}

TEST(UpperCase, SameNameIgnoresTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"LogoShow", "LOGOSHOW", true},
      {"brio.com", "BRIO.COM", true},
      {"BRIO", "BRIO.COM", false},
      {"BRIO", "BRIA", false},
      {"\x82", "\x90", false},  // e-acute and E-acute in code page 437 stay apart
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace demopack::dos

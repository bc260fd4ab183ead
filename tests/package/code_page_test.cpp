// The machine's code page against the host's UTF-8: what converts, what is refused
// and how a refusal quotes what it refuses.

#include "package/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

namespace demopack::package {
namespace {

TEST(CodePage437, TheTableHoldsTheCodePagesCharacters) {
  struct Case {
    std::uint8_t byte;
    char32_t c;
  };
  for (const Case& c : {Case{'A', U'A'}, Case{0x7E, U'~'}, Case{0x80, U'\u00C7'}, Case{0x82, U'\u00E9'},
                        Case{0x9E, U'\u20A7'}, Case{0x9F, U'\u0192'}, Case{0xB0, U'\u2591'},
                        Case{0xC5, U'\u253C'}, Case{0xDB, U'\u2588'}, Case{0xE1, U'\u00DF'},
                        Case{0xE6, U'\u00B5'}, Case{0xF8, U'\u00B0'}, Case{0xFE, U'\u25A0'},
                        Case{0xFF, U'\u00A0'}}) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.c) << static_cast<int>(c.byte);
  }
  // 128 different characters: no byte of the upper half shadows another.
  std::u32string seen;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char32_t c = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_GE(c, 0xA0u) << b;
    EXPECT_EQ(seen.find(c), std::u32string::npos) << b;
    seen += c;
  }
}

// Text in `from` as `to`, by the C library's converter (glibc's own code page 437
// table); empty when it cannot convert.
std::string Iconv(const char* from, const char* to, const std::string& text) {
  const iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = text;
  std::string out(text.size() * 4 + 16, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) return {};
  out.resize(out.size() - out_left);
  return out;
}

// All 256 bytes against the C library's code page 437, both ways: each byte's character,
// and the whole code page as UTF-8 converted back.
TEST(CodePage437, EveryByteIsTheCLibrarysCodePage437) {
  std::string every_byte;
  for (int b = 0; b <= 0xFF; ++b) every_byte += static_cast<char>(b);
  const std::string utf32 = Iconv("CP437", "UTF-32LE", every_byte);
  ASSERT_EQ(utf32.size(), 4u * 256) << "the C library converts no code page 437";
  for (int b = 0; b <= 0xFF; ++b) {
    char32_t expected = 0;
    for (int i = 3; i >= 0; --i) {
      expected =
          expected << 8 | static_cast<std::uint8_t>(utf32[static_cast<std::size_t>(4 * b + i)]);
    }
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(b)), expected) << b;
  }
  const std::string utf8 = Iconv("CP437", "UTF-8", every_byte);
  ASSERT_FALSE(utf8.empty());
  const auto back = Utf8ToCp437(utf8);
  EXPECT_EQ(back.problem, "");
  EXPECT_EQ(back.bytes, every_byte);
}

TEST(CodePage437, Utf8ConvertsWhereTheCodePageHasTheCharacter) {
  struct Case {
    std::string utf8;
    std::string bytes;
  };
  for (const Case& c : {Case{"", ""}, Case{"ECHO hello, world!", "ECHO hello, world!"},
                        Case{"ECHO caf\u00E9", "ECHO caf\x82"},
                        Case{"\u00C7\u00FC\u00FF\u00A0", "\x80\x81\x98\xFF"},
                        Case{"\u2554\u2550\u2557 \u03C0r\u00B2 \u00BD", "\xC9\xCD\xBB \xE3r\xFD \xAB"},
                        Case{"\u221E\u2248\u2261\u221A\u207F", "\xEC\xF7\xF0\xFB\xFC"}}) {
    const auto converted = Utf8ToCp437(c.utf8);
    EXPECT_EQ(converted.problem, "") << c.utf8;
    EXPECT_EQ(converted.bytes, c.bytes) << c.utf8;
  }
}

TEST(CodePage437, WhatItCannotHoldIsRefusedWithTheReason) {
  struct Case {
    std::string utf8;
    std::string problem;
  };
  const Case cases[] = {
      {"ECHO \u65E5\u672C", "has \"\u65E5\" (U+65E5), a character code page 437 does not have"},
      {"A\u20AC", "has \"\u20AC\" (U+20AC), a character code page 437 does not have"},  // the euro
      {"\xF0\x9F\x8E\xB5", "has \"\xF0\x9F\x8E\xB5\" (U+1F3B5), a character code page 437 does not have"},
      {"caf\xE9", "is not UTF-8 text (byte 4)"},             // Latin-1, not UTF-8
      {"\x80", "is not UTF-8 text (byte 1)"},                // a stray continuation byte
      {"ab\xC3", "is not UTF-8 text (byte 3)"},              // cut short at the end
      {"\xC3(", "is not UTF-8 text (byte 1)"},               // a lead without its continuation
      {"\xC0\xAF", "is not UTF-8 text (byte 1)"},            // an overlong slash
      {"\xE0\x80\xAF", "is not UTF-8 text (byte 1)"},        // overlong in three bytes
      {"x\xED\xA0\x80", "is not UTF-8 text (byte 2)"},       // a surrogate
      {"\xF4\x90\x80\x80", "is not UTF-8 text (byte 1)"},    // past U+10FFFF
      {"\xFF", "is not UTF-8 text (byte 1)"},
  };
  for (const Case& c : cases) {
    const auto converted = Utf8ToCp437(c.utf8);
    EXPECT_EQ(converted.problem, c.problem) << QuotableUtf8(c.utf8);
    EXPECT_EQ(converted.bytes, "") << QuotableUtf8(c.utf8);
  }
}

TEST(CodePage437, ARefusalQuotesOnlyPrintableText) {
  EXPECT_EQ(QuotableUtf8("ECHO caf\u00E9 \u65E5"), "ECHO caf\u00E9 \u65E5");
  EXPECT_EQ(QuotableUtf8("caf\xE9"), "caf\\xE9");
  EXPECT_EQ(QuotableUtf8("a\x1B[2Jb\tc\x7F"), "a\\x1B[2Jb\\x09c\\x7F");
  EXPECT_EQ(QuotableUtf8("\xC2\x9B" "1m"), "\\xC2\\x9B1m");  // a C1 control, one character
}

}  // namespace
}  // namespace demopack::package

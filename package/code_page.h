#pragma once
// The machine's character set, code page 437, against the host's text, UTF-8: one
// table of the 128 characters of bytes 80h to FFh, for the text the machine prints
// (shown on the host) and the text the host gives it (command lines, which the rig
// converts before they reach the shell). Bytes below 80h are ASCII both ways.

#include <cstdint>
#include <string>
#include <string_view>

namespace demopack::package {

// The Unicode character byte `b` stands for (ASCII below 80h).
char32_t Cp437ToUnicode(std::uint8_t b);

// UTF-8 text as code page 437 bytes, or why it cannot be: empty `problem` when
// converted. A character the code page lacks gives "has "日" (U+65E5), a character
// code page 437 does not have"; bytes that are no UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, past U+10FFFF) give "is not UTF-8
// text (byte N)", N counted from 1.
struct Cp437Text {
  std::string bytes;
  std::string problem;
};
Cp437Text Utf8ToCp437(std::string_view utf8);

// `text` for a message: its printable characters as they are, control characters and
// bytes that are no UTF-8 as \xNN, so that a refusal can quote what it refuses.
std::string QuotableUtf8(std::string_view text);

}  // namespace demopack::package

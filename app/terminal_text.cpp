/*
 * Turns each console byte into UTF-8 on its own, so text may arrive split anywhere, and flushes it
 * to standard output; one process-wide slot keeps the first failure that is not a closed pipe.
 */
#include "app/terminal_text.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "package/code_page.h"

namespace demopack::app {

namespace {

// Three bytes at most, so `c` must stay below 0x10000: U+2588 becomes E2 96 88.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::atomic<int> first_output_error{0};

}  // namespace

int FirstStandardOutputError() {
  return first_output_error.load();
}

std::string TerminalText(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char byte : cp437) {
    // Plain char may be signed; without the cast 0xDB could be negative and miss the test for 0x80
    // and up.
    const auto b = static_cast<unsigned char>(byte);
    if (b >= 0x80) {
      AppendUtf8(out, package::Cp437ToUnicode(b));
    } else if (b >= 0x20 && b != 0x7F) {
      out += byte;
    } else if (b == '\r' || b == '\n' || b == '\t') {
      out += byte;
    }
  }
  return out;
}

TextConsole::Echo TerminalEcho(std::function<void()> on_closed) {
  // The flag lives in the closure, so each copy of the echo has its own.
  return [closed = false, on_closed = std::move(on_closed)](std::string_view bytes) mutable {
    if (closed) return;
    const std::string text = TerminalText(bytes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) == 0) return;
    // Taken at once, before another call can overwrite errno.
    const int error = errno;
    if (error == EPIPE) {
      closed = true;
      if (on_closed) on_closed();
      return;
    }
    int none = 0;
    // Stores only while the slot is still 0, so later errors leave the first in place.
    first_output_error.compare_exchange_strong(none, error);
  };
}

}  // namespace demopack::app

#pragma once
// What the machine prints, as text for the host's terminal: the bytes are code page
// 437 characters, shown as their Unicode equivalents in UTF-8; control bytes other
// than CR, LF and TAB (ESC above all, which would steer the terminal) are dropped.

#include <functional>
#include <string>
#include <string_view>

#include "machine/text_console.h"

namespace demopack::app {

std::string TerminalText(std::string_view cp437);

// A console echo that writes TerminalText to standard output. When the reader of
// standard output has gone (a closed pipe), it writes nothing more and calls
// `on_closed` once.
TextConsole::Echo TerminalEcho(std::function<void()> on_closed = {});

// The error of the first write to standard output that failed otherwise (a full disk),
// as errno gave it then, or 0: the reason FinishStandardOutput names at the end, when
// errno has long moved on.
int FirstStandardOutputError();

}  // namespace demopack::app

// demopack: the demo package on its simulated PC.

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/interrupt_watch.h"

int main(int argc, char** argv) {
  // The signal watcher first, before any thread starts and before anything can block:
  // Ctrl+C ends the program from its first instruction.
  demopack::app::BlockInterruptSignals();
  try {
    demopack::app::StartInterruptWatcher();
  } catch (const std::system_error& e) {
    std::cerr << "demopack: out of memory (" << e.what() << ")\n";
    return demopack::app::kFailedStatus;
  }
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = demopack::app::ParseCommandLine(args);
    if (!parsed.command) {
      std::cout << parsed.out;
      std::cerr << parsed.err;
      return demopack::app::FinishStandardOutput(parsed.status, std::cerr);
    }
    return demopack::app::FinishStandardOutput(
        demopack::app::RunCommandLineReporting(*parsed.command, std::cerr), std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "demopack: out of memory\n";
    return demopack::app::kFailedStatus;
  }
}

// demopack: the demo package on its simulated PC.

#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/interrupt_watch.h"

int main(int argc, char** argv) {
  demopack::app::BlockInterruptSignals();  // before any thread starts
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = demopack::app::ParseCommandLine(args);
  if (!parsed.command) {
    std::cout << parsed.out;
    std::cerr << parsed.err;
    return parsed.status;
  }
  return demopack::app::RunCommandLineReporting(*parsed.command, std::cerr);
}

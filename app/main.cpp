// demopack: the demo package on its simulated PC.

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/interrupt_watch.h"
#include "app/usage_error.h"
#include "machine/machine.h"

int main(int argc, char** argv) {
  demopack::app::BlockInterruptSignals();  // before any thread starts
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = demopack::app::ParseCommandLine(args);
  if (!parsed.command) {
    std::cout << parsed.out;
    std::cerr << parsed.err;
    return parsed.status;
  }
  try {
    return demopack::app::RunCommandLine(*parsed.command);
  } catch (const demopack::MachineFault& e) {
    std::cerr << "demopack: the machine stopped: " << e.what() << "\n";
  } catch (const demopack::app::UsageError& e) {
    std::cerr << "demopack: " << e.what() << "\n";
    return demopack::app::kUsageStatus;
  } catch (const std::exception& e) {
    std::cerr << "demopack: " << e.what() << "\n";
  } catch (...) {
    // Caught all the same, so the temporary drives are removed on the way out.
    std::cerr << "demopack: the run failed\n";
  }
  return demopack::app::kFailedStatus;
}

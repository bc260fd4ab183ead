#pragma once
// A command line demopack will not carry out: an option with a bad value, options that
// do not go together, a program or batch file that is not there. Made only by the
// command-line layer (app/); RunCommandLineReporting (app/command_line.h) says its
// message in one line and makes kUsageStatus of it. Every other failure ends with
// kFailedStatus.

#include <stdexcept>

namespace demopack::app {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace demopack::app

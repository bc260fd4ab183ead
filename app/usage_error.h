#pragma once
// A command line demopack will not carry out: an option with a bad value, options that
// do not go together, a program or batch file that is not there. Made only by the
// command-line layer (app/); `main` prints its message and ends with kUsageStatus.
// Every other failure ends with kFailedStatus.

#include <stdexcept>

namespace demopack::app {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace demopack::app

#pragma once
// A run the package refuses to put together (an unknown program, a missing batch file,
// a drive folder that cannot be mapped, a tune that is not a tracker module), said
// before anything runs. The message is the whole sentence for the user; front ends
// decide what it means for them (the command: a usage error).

#include <stdexcept>

namespace demopack::package {

class SetupRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace demopack::package

#pragma once
// A run the package refuses to put together (an unknown program, a missing batch file,
// a drive folder that cannot be mapped, a tune that is not a tracker module), said
// before anything runs. The message is the whole sentence for the user; front ends
// decide what it means for them (the command: a usage error).

#include <stdexcept>
#include <string>
#include <utility>

namespace demopack::package {

class SetupRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line whose first word names no program, built-in command or batch file:
// `name()` is that word, for a front end that says it in its own words.
class UnknownCommandRefused : public SetupRefused {
 public:
  UnknownCommandRefused(const std::string& message, std::string name)
      : SetupRefused(message), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace demopack::package

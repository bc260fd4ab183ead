#pragma once
// The programs installed on the machine, as the shell finds them by name.

#include <memory>
#include <string_view>
#include <vector>

#include "dos/program.h"

namespace demopack {

// The programs installed on the machine, looked up by name, case-insensitively.
class ProgramTable {
 public:
  void Add(std::unique_ptr<Program> program);
  Program* Find(std::string_view name) const;  // nullptr when unknown
  const std::vector<std::unique_ptr<Program>>& programs() const { return programs_; }

 private:
  std::vector<std::unique_ptr<Program>> programs_;
};

}  // namespace demopack

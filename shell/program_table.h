#pragma once
// The programs installed on the machine, as the shell finds them by name.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/program.h"

namespace demopack {

class Dos;

// The programs installed on the machine, looked up by name, case-insensitively.
class ProgramTable {
 public:
  void Add(std::unique_ptr<Program> program);
  Program* Find(std::string_view name) const;  // nullptr when unknown
  const std::vector<std::unique_ptr<Program>>& programs() const { return programs_; }

 private:
  std::vector<std::unique_ptr<Program>> programs_;
};

// The name of the program running now, for a front end's title: the current process's
// memory block names it. The shell's own process, or a block of no installed program,
// gives "". Reads the DOS arena; call it where the machine may be read.
std::string RunningProgramName(Dos& dos, const ProgramTable& programs);

}  // namespace demopack

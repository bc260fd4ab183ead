#pragma once
// The DOS kernel of the simulated PC: int 21h services and program execution.

#include <cstdint>
#include <string_view>

#include "machine/registers.h"

namespace demopack {

class Machine;
class Program;

namespace dos_error {
inline constexpr std::uint16_t kInvalidFunction = 0x01;
}  // namespace dos_error

class Dos {
 public:
  explicit Dos(Machine& machine);

  // int 21h.
  void Service(Registers& regs);

  // Runs a program as a child of the shell with the given command tail (the text after
  // the program name, with its leading blank). Returns its return code.
  int Exec(Program& program, std::string_view tail);

 private:
  Machine& machine_;
};

}  // namespace demopack

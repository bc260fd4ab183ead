/*
 * Serves DOS calls by the function number in AH and runs programs as plain C++ calls, with a
 * thrown ProgramExit carrying the return code from function 4Ch back to Exec.
 */
#include "machine/dos.h"

#include <string>

#include "machine/machine.h"
#include "machine/program.h"

namespace demopack {

Dos::Dos(Machine& machine) : machine_(machine) {}

void Dos::Service(Registers& regs) {
  switch (regs.ah()) {
    case 0x09: {  // print "$"-terminated text at DS:DX
      std::string text;
      FarPtr p{regs.dx, regs.ds};
      // The cap ends the read after 65,536 characters when no dollar sign turns up.
      for (std::uint32_t i = 0; i < 0x10000; ++i) {
        const auto c = machine_.memory().Read8(p + static_cast<std::uint16_t>(i));
        if (c == '$') break;
        text.push_back(static_cast<char>(c));
      }
      machine_.ConsoleWrite(text);
      regs.set_al('$');
      return;
    }
    case 0x4C:
      throw ProgramExit{regs.al(), false};
    default:
      regs.ax = dos_error::kInvalidFunction;
      regs.carry = true;
      return;
  }
}

int Dos::Exec(Program& program, std::string_view /*tail*/) {
  constexpr std::uint16_t kPsp = 0x0800;
  try {
    program.Main(machine_, kPsp);
  } catch (const ProgramExit& exit) {
    return exit.code;
  }
  // A Main that simply returns counts as return code 0.
  return 0;
}

}  // namespace demopack

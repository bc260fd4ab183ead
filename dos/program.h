#pragma once
// Programs the simulated PC can run.
//
// A program is native code written against the machine the way a DOS program is
// written against DOS: it reaches the machine only through ports, interrupts, far
// calls and memory. It ends by a DOS exit (int 21h, 4Ch or 31h), which unwinds out of
// Main as ProgramExit; returning from Main is an exit with code 0.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace demopack {

class Machine;

// Thrown by the DOS exit services; caught by whoever started the program.
struct ProgramExit {
  std::uint8_t code = 0;
  bool resident = false;  // ended by 31h (terminate and stay resident)
};

class Program {
 public:
  virtual ~Program() = default;
  // The program's DOS name, upper case, without extension ("RECFILL").
  virtual std::string_view Name() const = 0;
  // One line for `demopack list`.
  virtual std::string_view Summary() const = 0;
  // The load image DOS places right after the program's PSP. Programs whose data the
  // machine must see (resident layouts, messages, gates) carry it here.
  virtual std::span<const std::uint8_t> LoadImage() const { return {}; }
  // Whether a break from outside (the way Ctrl+Break ends a DOS program) may end it. A
  // program that sets up work that goes on after it (a resident driver) in several
  // steps says no: ended between them, that work would go on in released memory.
  virtual bool Breakable() const { return true; }
  // Entry point; psp is the segment of the program's PSP.
  virtual void Main(Machine& machine, std::uint16_t psp) = 0;
};

}  // namespace demopack

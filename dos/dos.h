#pragma once
// The DOS kernel of the simulated PC: int 21h services, processes and files.
//
// Services (AH): 09h print "$"-text, 25h/35h set/get vector, 30h version (5.0),
// 31h stay resident, 3Dh/3Eh/3Fh/40h open/close/read/write, 48h/49h/4Ah memory blocks,
// 4Ch exit, 4Dh return code of the last child, 51h/62h current PSP. Any other function
// fails with 01h. Every service clears the carry flag on success and sets it with the
// error code in AX on failure.
//
// Processes. Exec gives a program a copy of its parent's environment (followed by the
// word 0001h and the program's path) in a block of its own, then the largest free
// block for its PSP and load image, as DOS does. While no program runs, a DOS-owned
// system PSP below the arena (segment kSystemPsp, no environment) is the current
// process, so the services work for host code too.
//
// Files. Drives are host folders (DriveMap). Files open read-only. Each PSP's 20-byte
// handle table holds system file numbers: 0 is CON (handles 0, 1 and 2), 1 AUX
// (handle 3), 2 PRN (handle 4); files use numbers 3 to 19. Handles are not inherited:
// every program starts with the five standard handles. An exit with 4Ch closes the
// process's files; 31h keeps them open until the resident program's PSP block is
// released.

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dos/arena.h"
#include "dos/drives.h"
#include "machine/registers.h"
#include "machine/registration.h"

namespace demopack {

class Machine;
class Program;

// How a program run ended.
struct ExecResult {
  std::uint8_t code = 0;    // AL of 4Ch/31h; 0 when Main returned
  bool resident = false;    // ended by 31h
  DosError error = DosError::kNone;  // not started (kInsufficientMemory)
  bool started() const { return error == DosError::kNone; }
};

// A process started by Exec began or ended, for whoever follows a run (package/).
struct ProcessEvent {
  enum class Kind { kStarted, kEnded };
  Kind kind = Kind::kStarted;
  std::uint16_t psp = 0;
  std::string_view name;  // the program's DOS name, upper case ("RECFILL")
  ExecResult result;      // how it ended (kEnded only)
};
using ProcessObserver = std::function<void(const ProcessEvent&)>;

// Termination types in the high byte of 4Dh's result.
enum class ExitType : std::uint8_t { kNormal = 0, kBreak = 1, kResident = 3 };

class Dos {
 public:
  static constexpr std::uint16_t kSystemPsp = 0x0060;
  static constexpr std::size_t kSystemFiles = 20;
  static constexpr std::uint8_t kConsoleFile = 0;
  static constexpr std::uint8_t kAuxFile = 1;
  static constexpr std::uint8_t kPrinterFile = 2;
  static constexpr std::size_t kStandardHandles = 5;
  static constexpr std::uint16_t kMinResidentParagraphs = 6;
  static constexpr std::uint32_t kPrintScanLimit = 0x10000;

  static constexpr std::uint8_t kServiceVector = 0x21;
  static constexpr std::string_view kGateName = "DOS";

  // Boots DOS on the machine: the arena, the system PSP, and int 21h pointing at this
  // kernel's gate, which ends with the kernel (an int 21h after that stops the run with
  // MachineFault). The machine must outlive it.
  explicit Dos(Machine& machine);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // int 21h.
  void Service(Registers& regs);

  // Runs a program as a child of the current process with the given command tail (the
  // text after the program name, with its leading blank; cut to 126 characters).
  // program_path is the full DOS path put after the environment; empty means
  // "C:\NAME.EXE". A ProgramBreak ends the program with return code 0 (exit type
  // kBreak); MachineStopped and MachineFault pass through.
  ExecResult Exec(Program& program, std::string_view tail, std::string_view program_path = {});

  // Creates the command shell's process: a PSP block of psp_paragraphs (at least 10h)
  // named `name`, and an environment block of environment_bytes (rounded up to
  // paragraphs, at most 32 KiB) holding `strings`, owned by it. The shell is its own
  // parent and becomes the current process. Throws std::runtime_error when memory or
  // the environment block is too small.
  std::uint16_t StartRootProcess(std::string_view name, std::uint16_t psp_paragraphs,
                                 std::size_t environment_bytes,
                                 std::span<const std::string> strings);

  // Hears of every process Exec starts, as it starts (it is the current process then)
  // and as it ends (its parent is again): by an exit, a return from Main, staying
  // resident or a break. A run that stops (MachineStopped) or faults ends no process.
  Registration AddProcessObserver(ProcessObserver observer);

  Machine& machine() { return machine_; }
  Arena& arena() { return arena_; }
  const Arena& arena() const { return arena_; }
  DriveMap& drives() { return drives_; }
  const DriveMap& drives() const { return drives_; }

  std::uint16_t current_psp() const { return current_psp_; }
  // What 4Dh returns: AH termination type, AL return code.
  std::uint16_t last_return_code() const { return last_return_code_; }
  // Files open in the system file table (the standard devices not counted).
  std::size_t open_files() const;
  // Closes every file `psp` has open; returns how many.
  std::size_t CloseFilesOf(std::uint16_t psp);

 private:
  struct OpenFile;

  void Print(Registers& regs);
  void Open(Registers& regs);
  void Close(Registers& regs);
  void Read(Registers& regs);
  void Write(Registers& regs);
  void Allocate(Registers& regs);
  void Release(Registers& regs);
  void Resize(Registers& regs);
  [[noreturn]] void StayResident(Registers& regs);
  // The system file behind a handle of the current process, or kInvalidHandle.
  std::optional<std::uint8_t> SystemFileOf(std::uint16_t handle) const;
  void BuildPsp(std::uint16_t psp, std::uint16_t memory_top, std::uint16_t parent,
                std::uint16_t environment, std::string_view tail);

  Machine& machine_;
  Arena arena_;
  DriveMap drives_;
  std::array<std::unique_ptr<OpenFile>, kSystemFiles> files_;
  std::uint16_t current_psp_ = kSystemPsp;
  std::uint16_t last_return_code_ = 0;
  RegistrationList<ProcessObserver> process_observers_;
  Registration gate_;
};

}  // namespace demopack

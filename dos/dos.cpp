/*
 * Answers a guest program's DOS calls and runs programs as nested processes. The guest reaches
 * Service through a gate on the service vector; the handlers take their arguments from the
 * registers and leave results there, with carry telling failure from success. Exec builds the
 * child's environment and program block in the arena, makes the child current and calls its Main,
 * which ends by returning or by an exception. The shared state is current_psp_: memory and files
 * that a service hands out belong to it, and handles are looked up in its PSP.
 */
#include "dos/dos.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "dos/program.h"
#include "dos/psp.h"
#include "machine/machine.h"

namespace demopack {

// One entry of the system file table: a standard device or a file opened read-only.
struct Dos::OpenFile {
  // Entries other than kFile are skipped by closing and counting, so the devices stay in the table
  // for the life of the Dos object.
  enum class Kind { kConsole, kAux, kPrinter, kFile };
  Kind kind = Kind::kFile;
  std::uint16_t owner = 0;  // PSP that opened the file
  HostFile host;
  bool is_device() const { return kind != Kind::kFile; }
};

namespace {

// System file numbers of the five standard handles: stdin, stdout, stderr -> CON,
// stdaux -> AUX, stdprn -> PRN.
constexpr std::array<std::uint8_t, Dos::kStandardHandles> kStandardHandleFiles = {
    Dos::kConsoleFile, Dos::kConsoleFile, Dos::kConsoleFile, Dos::kAuxFile, Dos::kPrinterFile};

// Rounds up: 16 bytes need 1 paragraph, 17 need 2. The result is cut to 16 bits, so Exec sizes a
// program image with wider arithmetic of its own.
constexpr std::uint16_t ParagraphsFor(std::size_t bytes) {
  return static_cast<std::uint16_t>((bytes + 15) / 16);
}

// Changes a to z only, whatever the host's locale; other bytes pass through as they are.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void Succeed(Registers& regs) { regs.carry = false; }

// Overwrites AX but leaves BX alone, so a caller can add the largest block size there.
void Fail(Registers& regs, DosError error) {
  regs.ax = Code(error);
  regs.carry = true;
}

// Access codes in the low three bits of 3Dh's AL.
constexpr std::uint8_t kAccessMask = 0x07;
constexpr std::uint8_t kReadOnly = 0;
constexpr std::uint8_t kReadWrite = 2;

}  // namespace

Dos::Dos(Machine& machine) : machine_(machine), arena_(machine.memory()) {
  files_[kConsoleFile] = std::make_unique<OpenFile>();
  files_[kConsoleFile]->kind = OpenFile::Kind::kConsole;
  files_[kAuxFile] = std::make_unique<OpenFile>();
  files_[kAuxFile]->kind = OpenFile::Kind::kAux;
  files_[kPrinterFile] = std::make_unique<OpenFile>();
  files_[kPrinterFile]->kind = OpenFile::Kind::kPrinter;
  // The system PSP is its own parent, and its memory top is where the arena begins.
  BuildPsp(kSystemPsp, arena_.first_mcb(), kSystemPsp, 0, "");
  // The callback holds `this`, so the object must stay at one address while the gate is
  // registered.
  gate_ = machine_.RegisterGate(kGateName,
                                [this](Machine&, Registers& r, std::uint16_t) { Service(r); });
  machine_.SetVector(kServiceVector, machine_.InstallRomGate(kGateName));
}

// Defined here because deleting the table's entries needs the complete OpenFile type.
Dos::~Dos() = default;

// The handle table starts with just the standard devices, so a child does not inherit files its
// parent has open.
void Dos::BuildPsp(std::uint16_t psp, std::uint16_t memory_top, std::uint16_t parent,
                   std::uint16_t environment, std::string_view tail) {
  PspView(machine_.memory(), psp)
      .Build({memory_top, parent, environment, tail, kStandardHandleFiles});
}

// Functions 31h and 4Ch leave by throwing ProgramExit, which unwinds through the guest program's
// Main to the catch in Exec. An unknown AH fails with error 1.
void Dos::Service(Registers& regs) {
  switch (regs.ah()) {
    case 0x09: Print(regs); return;
    case 0x25:
      machine_.SetVector(regs.al(), FarPtr{regs.dx, regs.ds});
      Succeed(regs);
      return;
    case 0x30:
      regs.ax = 0x0005;  // version 5.0: AL major, AH minor
      regs.bx = 0;
      regs.cx = 0;
      Succeed(regs);
      return;
    case 0x31: StayResident(regs);  // does not return
    case 0x35: {
      const auto vector = machine_.Vector(regs.al());
      regs.es = vector.segment;
      regs.bx = vector.offset;
      Succeed(regs);
      return;
    }
    case 0x3D: Open(regs); return;
    case 0x3E: Close(regs); return;
    case 0x3F: Read(regs); return;
    case 0x40: Write(regs); return;
    case 0x48: Allocate(regs); return;
    case 0x49: Release(regs); return;
    case 0x4A: Resize(regs); return;
    case 0x4C: throw ProgramExit{regs.al(), false};
    case 0x4D:
      // Reading does not clear the code: a second call gets the same value until another program
      // ends.
      regs.ax = last_return_code_;
      Succeed(regs);
      return;
    case 0x51:
    case 0x62:
      regs.bx = current_psp_;
      Succeed(regs);
      return;
    default: Fail(regs, DosError::kInvalidFunction); return;
  }
}

// --- Console -------------------------------------------------------------------------

void Dos::Print(Registers& regs) {
  std::string text;
  const FarPtr start{regs.dx, regs.ds};
  // The limit ends the scan when no '$' turns up; the characters gathered so far are still
  // printed.
  for (std::uint32_t i = 0; i < kPrintScanLimit; ++i) {
    const auto c = machine_.memory().Read8(start + static_cast<std::uint16_t>(i));
    if (c == '$') break;
    text.push_back(static_cast<char>(c));
  }
  machine_.ConsoleWrite(text);
  // DOS leaves 24h, the terminator, in AL.
  regs.set_al('$');
  Succeed(regs);
}

// --- Memory ----------------------------------------------------------------------------

void Dos::Allocate(Registers& regs) {
  const auto result = arena_.Allocate(regs.bx, current_psp_);
  if (!result.ok()) {
    Fail(regs, result.error);
    // Lets a guest ask for FFFFh paragraphs, learn from BX what is free and ask again for that
    // much.
    if (result.error == DosError::kInsufficientMemory) regs.bx = result.largest;
    return;
  }
  regs.ax = result.segment;
  Succeed(regs);
}

void Dos::Release(Registers& regs) {
  // Releasing a program block (a resident program's) also closes the files it kept.
  if (const auto block = arena_.BlockAt(regs.es); block && block->owner == regs.es) {
    // Must precede the release, after which the block no longer names its owner. A file left open
    // would pass to the next process whose PSP lands on this segment.
    CloseFilesOf(regs.es);
  }
  const auto error = arena_.Release(regs.es);
  if (error != DosError::kNone) {
    Fail(regs, error);
    return;
  }
  Succeed(regs);
}

void Dos::Resize(Registers& regs) {
  const auto result = arena_.Resize(regs.es, regs.bx);
  if (!result.ok()) {
    Fail(regs, result.error);
    if (result.error == DosError::kInsufficientMemory) regs.bx = result.largest;
    return;
  }
  Succeed(regs);
}

// --- Processes ---------------------------------------------------------------------------

void Dos::StayResident(Registers& regs) {
  // The system PSP is not an arena block, so there is nothing to trim.
  if (current_psp_ != kSystemPsp) {
    // The program block keeps DX paragraphs; a size it cannot have leaves it as it is.
    const auto keep = std::max(regs.dx, kMinResidentParagraphs);
    arena_.Resize(current_psp_, keep);
  }
  // The resident flag makes Exec skip closing the program's files and releasing its memory.
  throw ProgramExit{regs.al(), true};
}

// Runs a program to its end and returns how it ended. When memory is short it returns an error
// with the arena's allocations undone, the last return code unchanged and no observer told.
ExecResult Dos::Exec(Program& program, std::string_view tail, std::string_view program_path) {
  auto& memory = machine_.memory();
  const std::uint16_t parent = current_psp_;
  const std::string path =
      program_path.empty() ? "C:\\" + UpperAscii(program.Name()) + ".EXE" : std::string(program_path);

  // The parent's environment, read no further than its block reaches.
  environment::Contents inherited;
  if (const auto parent_env = PspView(memory, parent).environment(); parent_env != 0) {
    // A block of 16 paragraphs limits the read to 256 bytes; a segment that is no arena block has
    // just the general limit.
    std::size_t limit = environment::kMaxBytes;
    if (const auto block = arena_.BlockAt(parent_env)) {
      limit = std::min<std::size_t>(limit, std::size_t{block->size} * 16);
    }
    inherited = environment::Read(memory, parent_env, limit);
  }
  const auto env_bytes = environment::Encode(inherited.strings, path);
  // Allocated before the program block, which takes the whole of the largest free block and might
  // leave no room. The parent owns it for now, as the child's segment is not known yet.
  const auto env = arena_.Allocate(ParagraphsFor(env_bytes.size()), parent);
  if (!env.ok()) return {0, false, DosError::kInsufficientMemory};
  memory.Write(Memory::Linear(env.segment, 0), env_bytes);

  const auto image = program.LoadImage();
  // An image of 1,000 bytes adds 63 paragraphs to the PSP's own. The sum stays wider than 16 bits
  // so that a huge image is refused instead of wrapping to a small size.
  const auto needed = static_cast<std::uint32_t>(psp::kParagraphs) + (image.size() + 15) / 16;
  const auto block = needed > 0xFFFF ? ArenaResult{DosError::kInsufficientMemory, 0, 0}
                                     : arena_.AllocateLargest(static_cast<std::uint16_t>(needed), parent);
  if (!block.ok()) {
    arena_.Release(env.segment);
    return {0, false, DosError::kInsufficientMemory};
  }
  const std::uint16_t child = block.segment;
  // Usually more than was needed; the PSP must report the real end of the block.
  const auto block_size = arena_.BlockAt(child)->size;
  // The child owns its environment and itself, so releasing by owner at the end frees both.
  arena_.SetOwner(env.segment, child);
  arena_.SetOwner(child, child);
  arena_.SetName(child, UpperAscii(program.Name()));

  // The memory top is the first segment past the block: child 1000h with 9000h paragraphs gives
  // A000h.
  BuildPsp(child, static_cast<std::uint16_t>(child + block_size), parent, env.segment, tail);
  memory.Write(Memory::Linear(static_cast<std::uint16_t>(child + psp::kParagraphs), 0), image);

  // Makes the parent current again even when an exception not caught below passes through.
  struct RestoreCurrent {
    std::uint16_t& current;
    std::uint16_t saved;
    ~RestoreCurrent() { current = saved; }
  } restore{current_psp_, parent};
  current_psp_ = child;
  const std::string name = UpperAscii(program.Name());
  const auto tell = [this, child, &name](ProcessEvent::Kind kind, const ExecResult& result) {
    const ProcessEvent event{kind, child, name, result};
    process_observers_.ForEach([&event](ProcessObserver& observer) { observer(event); });
  };
  // Observers hear of the start with the child already current and its image loaded, but before
  // Main runs.
  tell(ProcessEvent::Kind::kStarted, {});

  ExecResult result;
  struct BreakScope {
    Machine& machine;
    explicit BreakScope(Machine& m) : machine(m) { machine.OpenBreakScope(); }
    ~BreakScope() { machine.CloseBreakScope(); }
  };
  bool broken = false;
  try {
    // Lives inside the try block, so the scope is closed before a handler runs, however Main ends.
    // A program that is not breakable opens none.
    std::optional<BreakScope> scope;
    if (program.Breakable()) scope.emplace(machine_);
    program.Main(machine_, child);
  } catch (const ProgramExit& exit) {
    // Set by 4Ch or 31h; a Main that simply returns leaves code 0 and not resident.
    result.code = exit.code;
    result.resident = exit.resident;
  } catch (const ProgramBreak&) {
    // Ended from outside, like Ctrl+Break: return code 0, and interrupts on again if
    // the program was stopped between cli and sti.
    broken = true;
    if (!machine_.interrupts_enabled()) machine_.EnableInterrupts();
  }
  // A resident program keeps its files and blocks. Otherwise everything it owns goes, including
  // memory it got through 48h and did not release.
  if (!result.resident) {
    CloseFilesOf(child);
    arena_.ReleaseOwnedBy(child);
  }
  const auto type = result.resident ? ExitType::kResident
                    : broken        ? ExitType::kBreak
                                    : ExitType::kNormal;
  // 4Dh returns this word whole: the way the program ended in AH, its code in AL.
  last_return_code_ = Registers::Word(static_cast<std::uint8_t>(type), result.code);
  // Restored before the observers are told, so they see the parent as current once the child has
  // ended.
  current_psp_ = parent;
  tell(ProcessEvent::Kind::kEnded, result);
  return result;
}

// Observers hear of programs run by Exec; StartRootProcess sends no event.
Registration Dos::AddProcessObserver(ProcessObserver observer) {
  return process_observers_.Add(std::move(observer));
}

// Sets up a process without loading or running any code. It is its own parent and stays current on
// return, so programs run next become its children.
std::uint16_t Dos::StartRootProcess(std::string_view name, std::uint16_t psp_paragraphs,
                                    std::size_t environment_bytes,
                                    std::span<const std::string> strings) {
  psp_paragraphs = std::max(psp_paragraphs, psp::kParagraphs);
  environment_bytes = std::min(environment_bytes, environment::kMaxBytes);
  const auto encoded = environment::Encode(strings, std::nullopt);
  // Tested before anything is allocated, so this throw leaves the arena as it was.
  if (encoded.size() > environment_bytes) {
    throw std::runtime_error("the shell's environment does not fit its block");
  }
  const auto block = arena_.Allocate(psp_paragraphs, current_psp_);
  if (!block.ok()) throw std::runtime_error("no memory for the shell");
  // Unlike in Exec, the owner's segment is already known, so the block needs no later change of
  // owner.
  const auto env = arena_.Allocate(ParagraphsFor(environment_bytes), block.segment);
  if (!env.ok()) {
    arena_.Release(block.segment);
    throw std::runtime_error("no memory for the shell's environment");
  }
  const std::uint16_t shell = block.segment;
  arena_.SetOwner(shell, shell);
  arena_.SetName(shell, UpperAscii(name));
  auto& memory = machine_.memory();
  // Clears whole paragraphs, since the block may hold old data: 100 bytes round up to 7
  // paragraphs, so 112 bytes are zeroed.
  memory.Fill(Memory::Linear(env.segment, 0), std::uint32_t{ParagraphsFor(environment_bytes)} * 16, 0);
  memory.Write(Memory::Linear(env.segment, 0), encoded);
  BuildPsp(shell, static_cast<std::uint16_t>(shell + psp_paragraphs), shell, env.segment, "");
  current_psp_ = shell;
  return shell;
}

// --- Files -----------------------------------------------------------------------------

std::size_t Dos::open_files() const {
  return static_cast<std::size_t>(std::count_if(files_.begin(), files_.end(), [](const auto& f) {
    return f != nullptr && !f->is_device();
  }));
}

// Goes by the owner in the system table, not by the PSP's handles, so files close even if the
// program overwrote its handle table. The handle bytes themselves are not reset.
std::size_t Dos::CloseFilesOf(std::uint16_t psp) {
  std::size_t closed = 0;
  for (auto& file : files_) {
    if (file != nullptr && !file->is_device() && file->owner == psp) {
      file.reset();
      ++closed;
    }
  }
  return closed;
}

// Two steps: the handle picks a byte in the current PSP, and that byte is the index into files_.
// Nothing is returned if either step fails.
std::optional<std::uint8_t> Dos::SystemFileOf(std::uint16_t handle) const {
  if (handle >= psp::kHandles) return std::nullopt;
  auto& memory = machine_.memory();
  const auto number = PspView(memory, current_psp_).handle(handle);
  // The byte comes from guest memory and can hold anything, so it is checked before it is used as
  // an index.
  if (number >= kSystemFiles) return std::nullopt;
  const auto& file = files_[number];
  if (file == nullptr) return std::nullopt;
  // A handle table edited to reach another process's file does not reach it.
  if (!file->is_device() && file->owner != current_psp_) return std::nullopt;
  return number;
}

void Dos::Open(Registers& regs) {
  const auto access = static_cast<std::uint8_t>(regs.al() & kAccessMask);
  // Codes 3 to 7 do not exist; 1 and 2 ask for writing and are denied below.
  if (access > kReadWrite) return Fail(regs, DosError::kInvalidAccessCode);
  if (access != kReadOnly) return Fail(regs, DosError::kAccessDenied);

  // Reads one character past the limit to tell a name of just the permitted length from a longer
  // one.
  const auto name = machine_.memory().ReadAsciiz(FarPtr{regs.dx, regs.ds},
                                                 DriveMap::kMaxPathLength + 1);
  if (name.size() > DriveMap::kMaxPathLength) return Fail(regs, DosError::kPathNotFound);
  // Comes before the search for a handle, so a missing file is reported as such even when the
  // tables are full.
  auto opened = drives_.Open(name);
  if (!opened.ok()) return Fail(regs, opened.error);

  PspView psp(machine_.memory(), current_psp_);
  std::optional<std::uint16_t> handle;
  // The lowest free handle wins: with the five standard ones still open, the first file gets 5.
  for (std::uint16_t h = 0; h < psp::kHandles; ++h) {
    if (psp.handle(h) == psp::kUnusedHandle) {
      handle = h;
      break;
    }
  }
  const auto slot = std::find(files_.begin(), files_.end(), nullptr);
  // Both tables need a free place before either is changed, so a failure leaves no half-made
  // entry.
  if (!handle || slot == files_.end()) return Fail(regs, DosError::kTooManyOpenFiles);

  auto file = std::make_unique<OpenFile>();
  file->kind = OpenFile::Kind::kFile;
  file->owner = current_psp_;
  file->host = std::move(opened.file);
  *slot = std::move(file);
  psp.set_handle(*handle, static_cast<std::uint8_t>(slot - files_.begin()));
  regs.ax = *handle;
  Succeed(regs);
}

void Dos::Close(Registers& regs) {
  const auto number = SystemFileOf(regs.bx);
  if (!number) return Fail(regs, DosError::kInvalidHandle);
  // A device is shared by all processes, so closing one frees just this handle.
  if (!files_[*number]->is_device()) files_[*number].reset();
  PspView(machine_.memory(), current_psp_).set_handle(regs.bx, psp::kUnusedHandle);
  Succeed(regs);
}

void Dos::Read(Registers& regs) {
  const auto number = SystemFileOf(regs.bx);
  if (!number) return Fail(regs, DosError::kInvalidHandle);
  auto& file = *files_[*number];
  if (file.is_device()) {
    regs.ax = 0;  // the devices have nothing to read
    Succeed(regs);
    return;
  }
  std::vector<std::uint8_t> buffer(regs.cx);
  const auto read = file.host.Read(buffer);
  if (!read) return Fail(regs, DosError::kAccessDenied);  // the host could not read it
  // At most CX bytes were asked for, so the count fits. Fewer than CX, or 0, tells the guest that
  // the file has ended.
  const auto got = static_cast<std::uint16_t>(*read);
  const FarPtr to{regs.dx, regs.ds};
  for (std::uint16_t i = 0; i < got; ++i) {
    machine_.memory().Write8(to + i, static_cast<std::uint8_t>(buffer[i]));
  }
  regs.ax = got;
  Succeed(regs);
}

void Dos::Write(Registers& regs) {
  const auto number = SystemFileOf(regs.bx);
  if (!number) return Fail(regs, DosError::kInvalidHandle);
  const auto& file = *files_[*number];
  if (!file.is_device()) return Fail(regs, DosError::kAccessDenied);  // files are read-only
  // Output to AUX and PRN is dropped, yet the full count is reported below as written.
  if (file.kind == OpenFile::Kind::kConsole) {
    std::string text;
    const FarPtr from{regs.dx, regs.ds};
    for (std::uint16_t i = 0; i < regs.cx; ++i) {
      text.push_back(static_cast<char>(machine_.memory().Read8(from + i)));
    }
    machine_.ConsoleWrite(text);
  }
  regs.ax = regs.cx;
  Succeed(regs);
}

}  // namespace demopack

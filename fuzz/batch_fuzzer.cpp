// The shell's line splitter and batch files.
//
// One machine and shell for the whole run, with one program installed, PROBE, which
// records the command tail it is given. Each input is written as C:\FUZZ.BAT (every
// line of it is also run as a single command line when the input is small) and run.
// Properties: nothing but the program and batch files of the drive runs; PROBE's tail
// is at most 126 characters, ended by CR, and is text of the batch file (the rest of
// one of its lines); the environment stays within its block; the memory arena holds exactly the shell's blocks again
// afterwards; no file is left open.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "dos/dos.h"
#include "dos/program.h"
#include "dos/psp.h"
#include "fuzz/fuzz_support.h"
#include "machine/machine.h"
#include "shell/program_table.h"
#include "shell/shell.h"

using namespace demopack;

namespace {

constexpr std::string_view kOtherBatch = "ECHO other\r\nPROBE from other\r\n";

class Probe : public Program {
 public:
  std::string_view Name() const override { return "PROBE"; }
  std::string_view Summary() const override { return "records its command tail"; }
  std::span<const std::uint8_t> LoadImage() const override { return {}; }
  void Main(Machine& machine, std::uint16_t psp) override {
    PspView view(machine.memory(), psp);
    const auto tail = view.tail();
    fuzz::Require(view.tail_length() == tail.size() && tail.size() <= psp::kMaxTail,
                  "the tail is at most 126 characters and its length byte says so");
    fuzz::Require(machine.memory().Read8(FarPtr{static_cast<std::uint16_t>(psp::kTailText + tail.size()),
                                                psp}) == psp::kTailEnd,
                  "a CR ends the tail");
    fuzz::Require(source != nullptr && (source->find(tail) != std::string_view::npos ||
                                        std::string_view(kOtherBatch).find(tail) != std::string_view::npos),
                  "the tail is text of the line it came from");
    ++runs;
  }
  const std::string_view* source = nullptr;
  int runs = 0;
};

struct Rig {
  Rig() : folder(fuzz::PrivateFolder("batch")) {
    std::ofstream(folder / "OTHER.BAT") << kOtherBatch;
    dos.drives().Map('C', folder);
    machine.SetConsoleSink([](std::string_view) {});  // what the shell prints is not checked
    auto probe_program = std::make_unique<Probe>();
    probe = probe_program.get();
    programs.Add(std::move(probe_program));
    shell = std::make_unique<Shell>(dos, programs);
    blocks = dos.arena().Walk().size();
  }

  std::filesystem::path folder;
  Machine machine;
  Dos dos{machine};
  ProgramTable programs;
  Probe* probe = nullptr;
  std::unique_ptr<Shell> shell;
  std::size_t blocks = 0;
};

void CheckAfterwards(Rig& rig) {
  fuzz::Require(static_cast<bool>(rig.dos.arena().Check()), "the arena stays sound");
  fuzz::Require(rig.dos.arena().Walk().size() == rig.blocks, "only the shell's blocks remain");
  fuzz::Require(rig.dos.open_files() == 0, "no file is left open");
  const auto env = rig.shell->Environment();
  std::size_t bytes = 1;
  for (const auto& entry : env) bytes += entry.size() + 1;
  fuzz::Require(bytes <= Shell::kDefaultEnvironmentBytes, "the environment fits its block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  const auto text = fuzz::Text(fuzz::Bytes(data, size));
  rig.probe->source = &text;
  rig.shell->set_echo(size > 0 && (data[0] & 1) != 0);
  {
    std::ofstream out(rig.folder / "FUZZ.BAT", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  rig.shell->RunBatch("C:\\FUZZ.BAT");
  CheckAfterwards(rig);

  // The same lines one by one, as given on the command line.
  if (size <= 512) {
    std::size_t at = 0;
    while (at <= text.size()) {
      const auto end = std::min(text.find('\n', at), text.size());
      rig.shell->RunLine(text.substr(at, end - at));
      at = end + 1;
    }
    CheckAfterwards(rig);
  }
  // Each input starts from the shell's own two variables.
  for (const auto& entry : rig.shell->Environment()) {
    rig.shell->SetVariable(environment::NameOf(entry), "");
  }
  rig.shell->SetVariable("COMSPEC", "C:\\COMMAND.COM");
  rig.shell->SetVariable("PATH", "C:\\");
  return 0;
}

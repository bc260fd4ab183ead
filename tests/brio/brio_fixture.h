#pragma once
// BRIO run through the shell against a recording test driver.
//
// The test driver is a gate ("TESTDRV") at the start of an image that the fixture packs
// into MUSIC.INF. Every call BRIO makes to the loaded image lands in the fixture, which
// records it (function, registers, code segment, vector 50h and interrupt state at the
// time) and answers as configured. Function 10 points channelTable at four 54-byte
// records inside the image, which start out filled with a canary byte so that any
// write besides level and pan shows.
//
// DOS calls are recorded too: vector 21h is taken over by a gate that notes each call
// and passes it on to the DOS kernel, so the tests see which blocks BRIO allocates and
// releases itself (DOS would release a failed program's blocks on its own at exit).
// Vector 16h is taken over the same way for the key wait. `steps` lists what BRIO did,
// in order, across all three: texts printed, key waits, driver calls, releases, exits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brio/brio.h"
#include "brio/image.h"
#include "brio/module_file.h"
#include "dos/arena.h"
#include "dos/dos.h"
#include "dos/psp.h"
#include "machine/machine.h"
#include "shell/program_table.h"
#include "shell/shell.h"
#include "sound_abi/sound_driver_abi.h"
#include "testing/scratch_folder.h"

namespace demopack::scenario {

inline constexpr std::string_view kDriverGate = "TESTDRV";
inline constexpr std::uint16_t kRecordsAt = 0x20;  // channel records inside the test image
inline constexpr std::uint16_t kTestImageBytes = 0x20 + 4 * 54 + 8;
inline constexpr std::uint8_t kCanary = 0xEE;
inline constexpr std::uint16_t kMarkerVector = 0x50;
inline constexpr std::uint16_t kAnyKey = 0x1E61;  // 'a'

// The test driver's image: its gate, padding, four canary-filled records, a tail.
inline std::vector<std::uint8_t> TestDriverImage() {
  std::vector<std::uint8_t> image(kTestImageBytes, 0);
  const auto gate_bytes = gate::Bytes(kDriverGate);
  std::copy(gate_bytes.begin(), gate_bytes.end(), image.begin());
  for (std::size_t i = kRecordsAt; i < kRecordsAt + 4u * 54u; ++i) image[i] = kCanary;
  for (std::size_t i = kRecordsAt + 4u * 54u; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return image;
}

struct DriverCall {
  std::uint16_t function = 0;
  Registers regs;  // as the driver received them
  std::uint16_t code_segment = 0;
  FarPtr vector50;  // vector 50h at the time of the call
  bool interrupts_enabled = true;
  std::string tune_name;                    // function 3: the text at CX:DX
  std::vector<std::uint8_t> control_block;  // functions 9 and 10: 31h bytes at SI:DI
};

struct DosCall {
  std::uint8_t ah = 0;
  Registers in;                     // as the caller passed them
  Registers out;                    // as the kernel left them
  std::string path;                 // 3Dh: the name at DS:DX when the call was made
  std::uint16_t block_word_2c = 0;  // 49h: the word at ES:2Ch when the call was made
};

// A copy of BRIO as found in memory.
struct ResidentCopy {
  std::uint16_t psp = 0;
  std::uint16_t environment = 0;
  std::uint16_t image = 0;  // the driver image block, 0 when none is loaded
  std::uint16_t seg() const { return static_cast<std::uint16_t>(psp + 0x10); }
  std::uint16_t marker_segment() const { return static_cast<std::uint16_t>(seg() + 4); }
  FarPtr remove_driver() const { return {0, static_cast<std::uint16_t>(seg() + 6)}; }
  FarPtr no_driver() const { return {0, static_cast<std::uint16_t>(seg() + 7)}; }
};

inline std::string MessageBytes(brio::image::Message message) {
  return std::string(brio::image::MessageText(message));
}

class BrioScenario : public ::testing::Test {
 protected:
  BrioScenario() : folder_(scratch_.path()) {
    std::filesystem::create_directories(folder_ / "SOUND");
    std::filesystem::create_directories(folder_ / "TUNES");
    WriteFile("SOUND/MUSIC.INF", brio::PackModule(TestDriverImage()));

    machine.SetConsoleSink([this](std::string_view text) { console.append(text); });
    dos.drives().Map('C', folder_);
    gates_.push_back(machine.RegisterGate(
        kDriverGate,
        [this](Machine& m, Registers& r, std::uint16_t cs) { DriverRoutine(m, r, cs); }));
    dos_gate_ = machine.InstallRomGate("TESTDOS");
    gates_.push_back(
        machine.RegisterGate("TESTDOS", [this](Machine& m, Registers& r, std::uint16_t) {
          DosCall call{Registers::Hi(r.ax), r, r, {}, 0};
          if (call.ah == 0x3D) call.path = m.memory().ReadAsciiz(FarPtr{r.dx, r.ds}, 128);
          if (call.ah == 0x49) call.block_word_2c = m.memory().Read16(FarPtr{0x2C, r.es});
          if (call.ah == 0x09) steps.push_back("print");
          if (call.ah == 0x49) steps.push_back("release " + Hex(r.es));
          if (call.ah == 0x4C) steps.push_back("exit");
          dos_calls.push_back(call);
          const std::size_t at = dos_calls.size() - 1;
          try {
            dos.Service(r);
          } catch (...) {
            dos_calls[at].out = r;
            throw;
          }
          dos_calls[at].out = r;
        }));
    machine.SetVector(0x21, dos_gate_);
    const FarPtr bios_keys = machine.Vector(0x16);
    gates_.push_back(machine.RegisterGate(
        "TESTKEYS", [this, bios_keys](Machine& m, Registers& r, std::uint16_t) {
          steps.push_back("key");
          m.FarCall(bios_keys, r);
        }));
    machine.SetVector(0x16, machine.InstallRomGate("TESTKEYS"));
    original_vector50 = machine.Vector(kMarkerVector);

    programs_.Add(brio::MakeBrio());
    shell = std::make_unique<Shell>(dos, programs_);
    shell->set_echo(false);
    shell_blocks_ = {shell->psp(), shell->environment_segment()};
  }
  ~BrioScenario() override { shell.reset(); }

  static std::string Hex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
  }

  void WriteFile(const std::filesystem::path& relative, std::span<const std::uint8_t> bytes) {
    const auto file = folder_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void WriteFile(const std::filesystem::path& relative, std::string_view text) {
    WriteFile(relative, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void RemoveFile(const std::filesystem::path& relative) {
    std::filesystem::remove(folder_ / relative);
  }
  const std::filesystem::path& folder() const { return folder_; }

  // SET ORPHEA=... then BRIO <tail>; clears the records first. Returns the errorlevel.
  int Brio(std::string_view tail) {
    ClearRecords();
    return shell->RunLine("BRIO" + std::string(tail));
  }
  // BRIO started straight through DOS with exactly these tail characters (the shell
  // always puts a blank first). Returns its return code.
  int BrioWithTail(std::string_view tail) {
    ClearRecords();
    return dos.Exec(*brio_, tail).code;
  }
  int StartDefault() {
    shell->SetVariable("ORPHEA", kOrphea);
    return Brio(" tune");
  }
  void ClearRecords() {
    calls.clear();
    dos_calls.clear();
    steps.clear();
    console.clear();
  }

  std::vector<std::uint16_t> Functions() const {
    std::vector<std::uint16_t> f;
    for (const auto& c : calls) f.push_back(c.function);
    return f;
  }
  std::vector<std::uint16_t> Released() const {
    std::vector<std::uint16_t> s;
    for (const auto& c : dos_calls) {
      if (c.ah == 0x49) s.push_back(c.in.es);
    }
    return s;
  }
  std::vector<DosCall> DosCallsOf(std::uint8_t ah) const {
    std::vector<DosCall> found;
    for (const auto& c : dos_calls) {
      if (c.ah == ah) found.push_back(c);
    }
    return found;
  }

  // The copy of BRIO vector 50h names, if its target carries the signature.
  std::optional<ResidentCopy> CopyBehindVector() {
    const FarPtr v = machine.Vector(kMarkerVector);
    const auto sig = machine.memory().ReadVector((v + 5).Linear(), 4);
    if (std::string(sig.begin(), sig.end()) != "BRIO") return std::nullopt;
    return CopyAt(machine.memory().Read16(v + 0x11));
  }
  ResidentCopy CopyAt(std::uint16_t psp) {
    ResidentCopy copy;
    copy.psp = psp;
    copy.environment = PspView(machine.memory(), psp).environment();
    const FarPtr entry =
        machine.memory().ReadFarPtr(FarPtr{sound_abi::offset::kDriverEntry, copy.seg()});
    copy.image = entry == copy.no_driver() ? 0 : entry.segment;
    return copy;
  }

  // The arena is sound and holds exactly the shell's blocks and those of `copies`
  // (program block at the resident size, environment, driver image when loaded).
  ::testing::AssertionResult ArenaHolds(const std::vector<ResidentCopy>& copies) {
    const auto& arena = dos.arena();
    if (const auto check = arena.Check(); !check) {
      return ::testing::AssertionFailure() << "arena damaged: " << check.problem;
    }
    const auto blocks = arena.Walk();
    for (std::size_t i = 1; i < blocks.size(); ++i) {
      if (blocks[i - 1].is_free() && blocks[i].is_free()) {
        return ::testing::AssertionFailure()
               << "free blocks side by side at " << std::hex << blocks[i].segment;
      }
    }
    std::set<std::uint16_t> expected(shell_blocks_.begin(), shell_blocks_.end());
    for (const auto& copy : copies) {
      expected.insert(copy.psp);
      expected.insert(copy.environment);
      if (copy.image != 0) expected.insert(copy.image);
    }
    std::set<std::uint16_t> seen;
    for (const auto& b : blocks) {
      if (b.is_free()) continue;
      if (!expected.contains(b.segment)) {
        return ::testing::AssertionFailure() << "unaccounted block at " << std::hex << b.segment
                                             << " owner " << b.owner << " size " << b.size;
      }
      seen.insert(b.segment);
    }
    if (seen != expected) {
      return ::testing::AssertionFailure()
             << "expected " << expected.size() << " blocks, found " << seen.size();
    }
    for (const auto& copy : copies) {
      const auto program = arena.BlockAt(copy.psp);
      if (program->owner != copy.psp || program->size != brio::image::ResidentParagraphs()) {
        return ::testing::AssertionFailure()
               << "program block of " << std::hex << copy.psp << " has owner " << program->owner
               << " size " << program->size;
      }
      if (arena.BlockAt(copy.environment)->owner != copy.psp) {
        return ::testing::AssertionFailure() << "environment not owned by its copy";
      }
      if (copy.image != 0 && arena.BlockAt(copy.image)->owner != copy.psp) {
        return ::testing::AssertionFailure() << "driver image not owned by its copy";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The key pushed before a run was taken (the queue is empty again).
  bool KeyWasConsumed() { return machine.WaitKey() == bios::kEnterKey; }

  static constexpr std::string_view kOrphea =
      "3623400,C:\\SOUND";  // port 230h, irq 12, irq2 3, dma 3, dma2 4

  Machine machine;
  Dos dos{machine};
  std::string console;
  std::vector<DriverCall> calls;
  std::vector<DosCall> dos_calls;
  std::vector<Registration> gates_;  // the fixture's own gates, for its whole life
  std::vector<std::string> steps;    // "print", "key", "driver N", "release SSSS", "exit"
  FarPtr original_vector50;
  std::unique_ptr<Shell> shell;

  // True while the test driver notes a call (it reads vector 50h as no driver would).
  bool recording = false;

  // Test driver behaviour.
  bool init_fails = false;
  bool load_fails = false;

 private:
  void DriverRoutine(Machine& m, Registers& r, std::uint16_t cs) {
    recording = true;
    DriverCall call;
    call.function = r.bx;
    call.regs = r;
    call.code_segment = cs;
    call.vector50 = m.Vector(kMarkerVector);
    call.interrupts_enabled = m.interrupts_enabled();
    steps.push_back("driver " + std::to_string(r.bx));
    r.carry = false;
    switch (r.bx) {
      case sound_abi::kInit:
        r.carry = init_fails;
        break;
      case sound_abi::kLoadTune:
        call.tune_name = m.memory().ReadAsciiz(FarPtr{r.dx, r.cx}, 200);
        r.carry = load_fails;
        break;
      case sound_abi::kAttach:
        call.control_block =
            m.memory().ReadVector(FarPtr{r.di, r.si}.Linear(), sound_abi::kLayoutBytes);
        break;
      case sound_abi::kApply:
        call.control_block =
            m.memory().ReadVector(FarPtr{r.di, r.si}.Linear(), sound_abi::kLayoutBytes);
        m.memory().WriteFarPtr(
            FarPtr{static_cast<std::uint16_t>(r.di + sound_abi::offset::kChannelTable), r.si},
            FarPtr{kRecordsAt, cs});
        break;
      default:
        break;
    }
    // Scribble on registers a driver may change, as a real one would.
    r.ax = 0xDEAD;
    r.dx = 0xBEEF;
    r.es = 0x1234;
    calls.push_back(std::move(call));
    recording = false;
  }

  test::ScratchFolder scratch_;
  std::filesystem::path folder_;
  FarPtr dos_gate_;
  ProgramTable programs_;
  std::unique_ptr<Program> brio_ = brio::MakeBrio();
  std::vector<std::uint16_t> shell_blocks_;
};

}  // namespace demopack::scenario

/*
 * Runs small programs on an emulated DOS machine and checks how they are loaded, ended and cleaned
 * up, along with a few plain int 21h services. The body of a program is a lambda inside a
 * ScriptedProgram: Exec builds its environment and PSP, runs the lambda, and takes the process
 * down again. Inside the lambda Dos21 issues the DOS calls, with results copied into captured
 * locals, because the process's memory is normally gone once Exec returns. Many tests compare the
 * memory block list before and after, so a leaked, split or renamed block shows up as a
 * difference.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/dos_fixture.h"
#include "dos/psp.h"

namespace demopack {
namespace {

using namespace std::string_literals;
using test::Dos21;
using test::ScriptedProgram;

class Exec : public test::DosTest {
 protected:
  // The shell's part: a root process with an environment, as the shell sets it up.
  std::uint16_t StartRoot(const std::vector<std::string>& strings) {
    return dos().StartRootProcess("COMMAND", 0x20, 256, strings);
  }
  // Returns the whole block including the padding after the last string, so the length is a
  // multiple of 16: a block of 4 paragraphs gives 64 bytes. Comparing two such reads also catches
  // a stray write behind the strings.
  std::vector<std::uint8_t> EnvironmentBytes(std::uint16_t segment) {
    const auto block = arena().BlockAt(segment);
    EXPECT_TRUE(block.has_value());
    return machine.memory().ReadVector(Memory::Linear(segment, 0), std::uint32_t{block->size} * 16);
  }
};

TEST_F(Exec, BuildsThePspOfTheProgram) {
  const std::uint16_t root = StartRoot({"A=1"});
  const std::vector<std::uint8_t> image = {0x5A, 0xA5, 0x01, 0x02, 0x03};
  // Everything is copied out while the program runs. By the time the expectations are checked its
  // PSP and environment have been freed, so reading them then would prove nothing.
  struct Seen {
    std::uint16_t psp = 0, current = 0, current62 = 0;
    std::vector<std::uint8_t> head, handles, image;
    std::uint16_t memory_top = 0, parent = 0, environment = 0, block_size = 0;
    std::string mcb_name;
    std::uint16_t block_owner = 0, env_owner = 0;
  } seen;
  ScriptedProgram program(
      "Psptest",
      [&](Machine& m, std::uint16_t psp) {
        seen.psp = psp;
        // 51h and 62h both return the current PSP in BX, and both have to name the running
        // program, not its parent.
        seen.current = Dos21(m, 0x51).bx;
        seen.current62 = Dos21(m, 0x62).bx;
        seen.head = m.memory().ReadVector(Memory::Linear(psp, 0), 2);
        seen.handles = m.memory().ReadVector(Memory::Linear(psp, psp::kHandleTable), 20);
        // The PSP takes 100h bytes, which is 10h paragraphs, so the image begins at segment psp +
        // 10h. Six bytes are read for an image of five, and the sixth shows whether the loader
        // wrote too far.
        seen.image = m.memory().ReadVector(Memory::Linear(psp + 0x10, 0), 6);
        PspView view(m.memory(), psp);
        seen.memory_top = view.memory_top();
        seen.parent = view.parent();
        seen.environment = view.environment();
        const auto block = dos().arena().BlockAt(psp);
        seen.block_size = block->size;
        seen.mcb_name = block->name;
        seen.block_owner = block->owner;
        seen.env_owner = dos().arena().BlockAt(view.environment())->owner;
      },
      image);
  const auto result = dos().Exec(program, " X");
  ASSERT_TRUE(result.started());

  EXPECT_EQ(seen.current, seen.psp);
  EXPECT_EQ(seen.current62, seen.psp);
  // CD 20 is the machine code of int 20h, the old way for a program to end by jumping to the start
  // of its PSP.
  EXPECT_EQ(seen.head, (std::vector<std::uint8_t>{0xCD, 0x20}));
  // One byte per handle, giving a system file number. Input, output and error share file 0, the
  // auxiliary device is 1 and the printer 2; FFh marks the 15 free entries.
  EXPECT_EQ(seen.handles, (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF}));
  // The image right after the PSP, and nothing written past it.
  EXPECT_EQ(seen.image, (std::vector<std::uint8_t>{0x5A, 0xA5, 0x01, 0x02, 0x03, 0x00}));
  // The top is the first segment past the program's block. A block at 1000h with 9000h paragraphs,
  // for instance, would end at A000h, the 640 KiB line.
  EXPECT_EQ(seen.memory_top, seen.psp + seen.block_size);
  EXPECT_EQ(seen.memory_top, 0xA000);  // the largest block is the rest of memory
  EXPECT_EQ(seen.parent, root);
  // The program was named "Psptest"; the memory block carries the name in capitals.
  EXPECT_EQ(seen.mcb_name, "PSPTEST");
  EXPECT_EQ(seen.block_owner, seen.psp);
  EXPECT_EQ(seen.env_owner, seen.psp);
  EXPECT_LT(seen.environment, seen.psp);  // the environment block comes first
  EXPECT_EQ(dos().current_psp(), root);   // back to the parent
}

// The tail area is the last 128 bytes of the PSP: a length byte at 80h, the text from 81h and a
// carriage return that the length does not count. That leaves room for 126 characters, and longer
// tails are cut to fit. Blanks are kept as given, and none is added in front.
TEST_F(Exec, CommandTail) {
  struct Case {
    std::string tail;
    std::uint8_t length;
    std::string text;
  };
  // One blank and 200 letters make 201 characters, well over the limit. The table also has the
  // 126-character prefix, so the exact fit and the cut must give the same result.
  const std::string long_tail = " " + std::string(200, 'x');
  const Case cases[] = {
      {"", 0, ""},
      {" TUNE", 5, " TUNE"},
      {"  two  blanks ", 14, "  two  blanks "},
      {"NOBLANK", 7, "NOBLANK"},
      {long_tail.substr(0, 126), 126, long_tail.substr(0, 126)},
      {long_tail, 126, long_tail.substr(0, 126)},
  };
  for (const auto& c : cases) {
    // Both start at values no case expects, so a program that never ran would fail the checks.
    std::uint8_t length = 0xEE, end = 0;
    std::string text;
    ScriptedProgram program("TAIL", [&](Machine& m, std::uint16_t psp) {
      length = m.memory().Read8(Memory::Linear(psp, psp::kTailLength));
      for (std::uint16_t i = 0; i < length; ++i) {
        text.push_back(static_cast<char>(m.memory().Read8(Memory::Linear(psp, 0x81 + i))));
      }
      // At the full length of 126 this is offset 81h + 7Eh = FFh, the last byte of the PSP. One
      // character more would push the carriage return into the program image.
      end = m.memory().Read8(Memory::Linear(psp, static_cast<std::uint16_t>(0x81 + length)));
    });
    dos().Exec(program, c.tail);
    EXPECT_EQ(length, c.length) << c.tail;
    EXPECT_EQ(text, c.text) << c.tail;
    EXPECT_EQ(end, 0x0D) << c.tail;
  }
}

TEST_F(Exec, EnvironmentIsACopyWithTheProgramPath) {
  const auto root = StartRoot({"COMSPEC=C:\\COMMAND.COM", "ORPHEA=2511100,C:\\SOUND"});
  const auto root_env = PspView(machine.memory(), root).environment();
  const auto root_bytes_before = EnvironmentBytes(root_env);
  std::vector<std::uint8_t> bytes;
  std::uint16_t env = 0;
  ScriptedProgram program("BRIO", [&](Machine& m, std::uint16_t psp) {
    env = PspView(m.memory(), psp).environment();
    bytes = EnvironmentBytes(env);
    // Done after the bytes were captured, so it cannot disturb the comparison with the expected
    // text. If parent and child shared one block, this write would show up in the root's
    // environment below.
    m.memory().Write8(Memory::Linear(env, 0), 'X');  // the program's own copy
  });
  dos().Exec(program, " TUNE", "C:\\BRIO.EXE");

  // Each string ends in a zero, one more zero closes the list, then come the word 0001h and the
  // program path. The s suffix is needed to keep the embedded zeros; a plain literal would be cut
  // at the first one.
  const std::string expected = "COMSPEC=C:\\COMMAND.COM\0ORPHEA=2511100,C:\\SOUND\0\0\x01\0C:\\BRIO.EXE\0"s;
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  // The expected contents are 62 bytes here, so (62 + 15) / 16 * 16 gives 64, or four paragraphs.
  EXPECT_EQ(bytes.size(), (expected.size() + 15) / 16 * 16);  // just the paragraphs needed
  EXPECT_NE(env, root_env);
  EXPECT_EQ(EnvironmentBytes(root_env), root_bytes_before);  // the parent's stays as it was
}

// With no strings there are still two zeros before the count word, so the path starts at offset 4.
// When Exec gets no path it builds one from the program name in capitals: "logoshow" becomes
// C:\LOGOSHOW.EXE. The 20 bytes read are 4 bytes of lead, 15 of path and the closing zero.
TEST_F(Exec, EnvironmentWithoutStringsAndDefaultPath) {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> path;
  ScriptedProgram program("logoshow", [&](Machine& m, std::uint16_t psp) {
    const auto env = PspView(m.memory(), psp).environment();
    bytes = m.memory().ReadVector(Memory::Linear(env, 0), 20);
    const auto contents = environment::Read(m.memory(), env, 0x8000);
    EXPECT_TRUE(contents.strings.empty());
    path = contents.program_path;
  });
  dos().Exec(program, "");  // no shell: the system process has no environment
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\0\0\x01\0C:\\LOGOSHOW.EXE\0"s);
  EXPECT_EQ(path, "C:\\LOGOSHOW.EXE");
}

// Encode and EncodedSize have to agree on the length, and Read has to give back what went in. The
// tables cover no strings, a variable with an empty value and one long value, each with and
// without a program path.
TEST_F(Exec, EnvironmentRoundTrip) {
  const std::vector<std::vector<std::string>> tables = {
      {}, {"A=1"}, {"PATH=C:\\", "X=", "LONG=" + std::string(300, 'v')}};
  for (const auto& strings : tables) {
    for (const bool with_path : {false, true}) {
      const std::optional<std::string_view> path =
          with_path ? std::optional<std::string_view>("C:\\P.EXE") : std::nullopt;
      const auto bytes = environment::Encode(strings, path);
      EXPECT_EQ(bytes.size(), environment::EncodedSize(strings, path));
      // Filling with EEh first keeps zeros left in memory from passing for a terminator that
      // Encode failed to write.
      machine.memory().Fill(Memory::Linear(0x5000, 0), 0x1000, 0xEE);
      machine.memory().Write(Memory::Linear(0x5000, 0), bytes);
      const auto contents = environment::Read(machine.memory(), 0x5000, bytes.size());
      EXPECT_TRUE(contents.terminated);
      EXPECT_EQ(contents.strings, strings);
      EXPECT_EQ(contents.program_path.has_value(), with_path);
      // One byte short of the end mark: not terminated, nothing read past the limit.
      if (!strings.empty()) {
        // For "A=1" the list without a path takes 5 bytes: three characters, the string's zero and
        // the closing zero. A limit of 4 leaves the closing zero outside.
        const auto cut = environment::EncodedSize(strings, std::nullopt) - 1;
        EXPECT_FALSE(environment::Read(machine.memory(), 0x5000, cut).terminated);
      }
    }
  }
}

// Blocks are found by their owner, so exit frees the environment and later allocations as well as
// the program block. The two 48h blocks are deliberately not freed by the program.
TEST_F(Exec, ExitFreesEveryBlockTheProcessOwns) {
  StartRoot({"A=1"});
  const auto before = arena().Walk();
  std::size_t blocks_inside = 0;
  ScriptedProgram program("ALLOC", [&](Machine& m, std::uint16_t psp) {
    Registers r;
    r.ax = 0x4A00;  // shrink to make room, as programs do
    r.es = psp;
    r.bx = 0x40;
    EXPECT_FALSE(Dos21(m, r).carry);
    for (std::uint16_t size : {std::uint16_t{0x100}, std::uint16_t{0x20}}) {
      r = {};
      r.ax = 0x4800;
      r.bx = size;
      EXPECT_FALSE(Dos21(m, r).carry);
    }
    blocks_inside = dos().arena().Walk().size();
    // Control leaves the lambda here: 4Ch ends the program and does not come back, so reaching the
    // next line is a failure.
    Dos21(m, 0x4C, 7);
    ADD_FAILURE() << "4Ch returned";
  });
  const auto result = dos().Exec(program, "");
  EXPECT_EQ(result.code, 7);
  EXPECT_FALSE(result.resident);
  // The free rest at the end is in both counts, so it adds nothing; only the four new blocks do.
  EXPECT_EQ(blocks_inside, before.size() + 4);  // environment, program, two blocks (+ free rest)
  EXPECT_EQ(arena().Walk(), before);
  // 4Dh gives the way the program ended in AH and its exit code in AL: 00h for a normal end and
  // 07h from the 4Ch call.
  EXPECT_EQ(Dos21(machine, 0x4D).ax, 0x0007);
}

// Running off the end of the body without an exit call counts as a normal end with code 0, and the
// block from 48h is freed just the same.
TEST_F(Exec, ReturnFromMainFreesLikeExit) {
  const auto before = arena().Walk();
  ScriptedProgram program("PLAIN", [](Machine& m, std::uint16_t psp) {
    Registers r;
    r.ax = 0x4A00;
    r.es = psp;
    r.bx = 0x20;
    Dos21(m, r);
    r = {};
    r.ax = 0x4800;
    r.bx = 0x10;
    Dos21(m, r);
  });
  const auto result = dos().Exec(program, "");
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(result.resident);
  EXPECT_EQ(arena().Walk(), before);
  EXPECT_EQ(Dos21(machine, 0x4D).ax, 0x0000);
}

// Exec hands the program the largest free block, so even one paragraph cannot be allocated at
// first, and the failed 48h reports 0 as the largest block available. After 4Ah cuts the program
// to 30h paragraphs the same request works. The locals start at the opposite of what is expected.
TEST_F(Exec, AProgramOwnsAllMemoryUntilItShrinks) {
  std::uint16_t first_bx = 0xFFFF;
  bool first_carry = false, second_carry = true;
  ScriptedProgram program("GREEDY", [&](Machine& m, std::uint16_t psp) {
    Registers r;
    r.ax = 0x4800;
    r.bx = 1;
    r = Dos21(m, r);
    first_carry = r.carry;
    first_bx = r.bx;
    r = {};
    r.ax = 0x4A00;
    r.es = psp;
    r.bx = 0x30;
    Dos21(m, r);
    r = {};
    r.ax = 0x4800;
    r.bx = 1;
    second_carry = Dos21(m, r).carry;
  });
  dos().Exec(program, "");
  EXPECT_TRUE(first_carry);
  EXPECT_EQ(first_bx, 0);
  EXPECT_FALSE(second_carry);
}

// A resident program in the style of BRIO: shrink to 80h paragraphs, allocate a
// module block of 40h, stay resident keeping `keep` paragraphs.
struct ResidentLayout {
  // Segments noted while the program runs. They stay usable after RunResident returns because a
  // resident program's blocks are not freed.
  std::uint16_t psp = 0, environment = 0, module = 0;
};

// The module block is allocated straight after the shrink, so it sits directly above the program
// block and limits how far 31h can resize it. The result is returned only after Exec has come back
// with the program resident.
ResidentLayout RunResident(Dos& dos, std::uint16_t keep) {
  ResidentLayout layout;
  ScriptedProgram program("RESI", [&](Machine& m, std::uint16_t psp) {
    layout.psp = psp;
    layout.environment = PspView(m.memory(), psp).environment();
    Registers r;
    r.ax = 0x4A00;
    r.es = psp;
    r.bx = 0x80;
    Dos21(m, r);
    r = {};
    r.ax = 0x4800;
    r.bx = 0x40;
    layout.module = Dos21(m, r).ax;
    r = {};
    r.ax = 0x3100;
    r.dx = keep;
    Dos21(m, r);
    ADD_FAILURE() << "31h returned";
  });
  const auto result = dos.Exec(program, " TUNE");
  EXPECT_TRUE(result.resident);
  EXPECT_EQ(result.code, 0);
  return layout;
}

using Resident = Exec;

TEST_F(Resident, KeepsDxParagraphsAndTheOtherBlocks) {
  struct Case {
    std::uint16_t dx;
    std::uint16_t kept;
  };
  const Case cases[] = {
      {0x30, 0x30},
      {0x80, 0x80},  // the size it already has
      {0x02, 0x06},  // DOS keeps at least 6 paragraphs
      {0x90, 0x80},  // cannot grow over the module block: stays as it was
  };
  for (const auto& c : cases) {
    // A resident program keeps its memory, so each case gets a machine and a DOS of its own;
    // otherwise blocks from one case would shift the layout of the next.
    Machine fresh;
    Dos fresh_dos(fresh);
    const auto layout = RunResident(fresh_dos, c.dx);
    const auto& a = fresh_dos.arena();
    EXPECT_EQ(a.BlockAt(layout.psp)->size, c.kept) << c.dx;
    EXPECT_EQ(a.BlockAt(layout.psp)->name, "RESI");
    EXPECT_EQ(a.BlockAt(layout.environment)->owner, layout.psp);
    EXPECT_EQ(a.BlockAt(layout.module)->owner, layout.psp);
    EXPECT_EQ(a.BlockAt(layout.module)->size, 0x40);
    // Type 3 in AH is the resident ending, AL the exit code, so 0300h means resident with code 0.
    EXPECT_EQ(Dos21(fresh, 0x4D).ax, 0x0300);  // stayed resident, code 0
    EXPECT_TRUE(test::ArenaIsSound(a)) << c.dx;
  }
}

TEST_F(Resident, ALaterProgramReleasesTheResidentCopy) {
  StartRoot({"ORPHEA=2511100,C:\\SOUND"});
  const auto before = arena().Walk();
  const auto layout = RunResident(dos(), 0x30);
  // Environment, program block, the gap left by keeping 30h of 80h, module block.
  EXPECT_EQ(arena().Walk().size(), before.size() + 4);

  // Blocks can be freed by a process that does not own them. The remover's own environment and
  // program block go when it ends, and the list matches the earlier one only if neighbouring free
  // blocks have been joined again.
  ScriptedProgram remover("REMOVER", [&](Machine& m, std::uint16_t) {
    for (const auto segment : {layout.module, layout.environment, layout.psp}) {
      Registers r;
      r.ax = 0x4900;
      r.es = segment;
      EXPECT_FALSE(Dos21(m, r).carry) << std::hex << segment;
    }
  });
  dos().Exec(remover, "");
  EXPECT_EQ(arena().Walk(), before);
}

TEST_F(Resident, NestedExecRestoresTheCurrentProcess) {
  std::uint16_t outer_psp = 0, inner_parent = 0, after_child = 0;
  ScriptedProgram inner("INNER", [&](Machine& m, std::uint16_t psp) {
    inner_parent = PspView(m.memory(), psp).parent();
  });
  ScriptedProgram outer("OUTER", [&](Machine& m, std::uint16_t psp) {
    outer_psp = psp;
    Registers r;
    // Without this shrink the outer program would hold all the memory and the inner Exec could not
    // start.
    r.ax = 0x4A00;
    r.es = psp;
    r.bx = 0x20;
    Dos21(m, r);
    dos().Exec(inner, "");
    after_child = Dos21(m, 0x62).bx;
  });
  dos().Exec(outer, "");
  EXPECT_EQ(inner_parent, outer_psp);
  EXPECT_EQ(after_child, outer_psp);
  EXPECT_EQ(dos().current_psp(), Dos::kSystemPsp);
}

// One 48h call takes the largest free block, so Exec finds no room. It must report the error,
// never call the body, and leave the block list exactly as it was, with no half-built environment
// in it.
TEST_F(Exec, NotEnoughMemoryStartsNothing) {
  Registers r;
  r.ax = 0x4800;
  r.bx = arena().LargestFree();
  const auto hog = Dos21(machine, r).ax;
  const auto before = arena().Walk();
  bool ran = false;
  ScriptedProgram program("BIG", [&](Machine&, std::uint16_t) { ran = true; });
  const auto result = dos().Exec(program, "");
  EXPECT_FALSE(result.started());
  EXPECT_EQ(result.error, DosError::kInsufficientMemory);
  EXPECT_FALSE(ran);
  EXPECT_EQ(arena().Walk(), before);
  r = {};
  r.ax = 0x4900;
  r.es = hog;
  Dos21(machine, r);
}

// MachineStopped is not an exit: Exec lets the exception through and makes the parent current
// again, but leaves the program's memory in place. The two blocks found by owner afterwards are
// the environment and the program block.
TEST_F(Exec, MachineStopPassesThroughAndRestoresTheCurrentProcess) {
  std::uint16_t child = 0;
  ScriptedProgram program("STOP", [&](Machine&, std::uint16_t psp) {
    child = psp;
    throw MachineStopped{};
  });
  EXPECT_THROW(dos().Exec(program, ""), MachineStopped);
  EXPECT_EQ(dos().current_psp(), Dos::kSystemPsp);
  EXPECT_EQ(arena().ReleaseOwnedBy(child), 2u);  // what the stopped program left
}

TEST_F(Exec, VectorsVersionAndUnknownFunctions) {
  Registers r;
  r.ax = 0x2550;
  r.ds = 0x1234;
  r.dx = 0x5678;
  EXPECT_FALSE(Dos21(machine, r).carry);
  // 25h takes the address in DS:DX, while FarPtr is written with the offset first, so 1234h:5678h
  // appears here as {5678h, 1234h}. 35h returns it in ES:BX.
  EXPECT_EQ(machine.Vector(0x50), (FarPtr{0x5678, 0x1234}));
  r = Dos21(machine, 0x35, 0x50);
  EXPECT_EQ(r.es, 0x1234);
  EXPECT_EQ(r.bx, 0x5678);
  EXPECT_EQ(Dos21(machine, 0x30).al(), 5);

  // Functions that are not provided set carry and return error 1, invalid function. That includes
  // 4Bh: programs are started here through the Exec method, not through the interrupt.
  for (int ah : {0x00, 0x4B, 0x99, 0xFF}) {
    r = Dos21(machine, static_cast<std::uint8_t>(ah));
    EXPECT_TRUE(r.carry) << ah;
    EXPECT_EQ(r.ax, 0x0001) << ah;
  }
}

// The text has a byte above 7Fh and a control character, which must reach the console unchanged.
// The dollar ends the output and is not printed, nor is anything after it.
TEST_F(Exec, PrintWritesUpToTheDollarByteForByte) {
  const std::string text = "Sound driver not found.\r\n\xB0\x01$after"s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    machine.memory().Write8(Memory::Linear(0x3000, static_cast<std::uint16_t>(i)),
                            static_cast<std::uint8_t>(text[i]));
  }
  Registers r;
  r.ax = 0x0900;
  r.ds = 0x3000;
  r.dx = 0;
  Dos21(machine, r);
  EXPECT_EQ(console, "Sound driver not found.\r\n\xB0\x01"s);
}

TEST_F(Exec, PrintWithoutDollarStopsAfter64K) {
  machine.memory().Fill(Memory::Linear(0x3000, 0), 0x10000, 'a');
  Registers r;
  r.ax = 0x0900;
  r.ds = 0x3000;
  // Starting at 10h tells a limit on the count from a stop at the end of the segment: the latter
  // would print only FFF0h characters, the former gives the full 10000h.
  r.dx = 0x0010;
  Dos21(machine, r);
  EXPECT_EQ(console.size(), 0x10000u);
}

// A break from outside ends a program the next time it reaches the machine, with its
// memory released; a program that is not breakable runs on to its own end.
TEST_F(Exec, ABreakEndsOnlyABreakableProgram) {
  for (const bool breakable : {true, false}) {
    SCOPED_TRACE(breakable ? "breakable" : "not breakable");
    bool ran_on = false;
    ScriptedProgram program("LOOP", [&](Machine& m, std::uint16_t) {
      // Asking for the break does not end the program by itself. It takes effect at the port read
      // that follows, and only if the program is breakable.
      m.RequestBreak();
      m.In(vga::kInputStatus1Port);
      ran_on = true;
    });
    program.breakable = breakable;
    const auto before = arena().Walk();
    const auto result = dos().Exec(program, "");
    EXPECT_FALSE(result.resident);
    EXPECT_EQ(ran_on, !breakable);
    const auto type = breakable ? ExitType::kBreak : ExitType::kNormal;
    // The same layout as 4Dh returns: the exit type in the high byte, with a code of 0 in the low
    // byte for both endings.
    EXPECT_EQ(dos().last_return_code(), static_cast<std::uint16_t>(type) << 8);
    EXPECT_EQ(arena().Walk(), before);
  }
}

// A program broken between cli and sti leaves interrupts on again for whatever runs
// next, wherever the break lands.
TEST_F(Exec, ABreakBetweenCliAndStiLeavesInterruptsOn) {
  struct Case {
    const char* label;
    std::function<void(Machine&)> reach;  // where the broken program next reaches the machine
  };
  const Case cases[] = {
      {"port", [](Machine& m) { m.In(vga::kInputStatus1Port); }},
      {"interrupt", [](Machine& m) { Dos21(m, 0x30); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool ran_on = false;
    ScriptedProgram program("CLIBREAK", [&](Machine& m, std::uint16_t) {
      m.DisableInterrupts();
      m.RequestBreak();
      c.reach(m);
      ran_on = true;
      // Never reached when the break works, so interrupts can only be on afterwards because ending
      // the program turned them on.
      m.EnableInterrupts();
    });
    dos().Exec(program, "");
    EXPECT_FALSE(ran_on);
    EXPECT_EQ(dos().last_return_code(), static_cast<std::uint16_t>(ExitType::kBreak) << 8);
    EXPECT_TRUE(machine.interrupts_enabled());
  }
}

// A break asked for while no breakable program runs (the skip key during BRIO's start,
// or between two commands) is dropped: the next program runs to its own end.
TEST_F(Exec, ABreakRequestedBeforeAProgramStartsIsDropped) {
  bool ran_on = false;
  ScriptedProgram program("LATER", [&](Machine& m, std::uint16_t) {
    // A port read and a DOS call are the two places where the test above sees a break land, so
    // both are tried in case the old request is still pending.
    m.In(vga::kInputStatus1Port);
    Dos21(m, 0x30);
    ran_on = true;
  });
  machine.RequestBreak();
  dos().Exec(program, "");
  EXPECT_TRUE(ran_on);
  EXPECT_EQ(dos().last_return_code(), static_cast<std::uint16_t>(ExitType::kNormal) << 8);
}

}  // namespace
}  // namespace demopack

/*
 * Checks the DOS file calls, open, read, write and close, against a scratch folder mapped as drive
 * C. Names and data pass through one 64 KiB block of emulated memory, and results come back as a
 * DOS program sees them: carry for failure, AX for the handle, count or error code. Calls made
 * directly from a test belong to the system process, while calls made inside a ScriptedProgram
 * belong to that program and use the handle table in its PSP. Most tests finish by counting open
 * files, so a handle that was not given back is noticed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "testing/dos_fixture.h"
#include "brio/settings.h"
#include "dos/psp.h"
#include "shell/program_table.h"
#include "shell/shell.h"

namespace demopack {
namespace {

using test::Dos21;
using test::ScriptedProgram;

// Marks memory that no read has touched. The expected strings spell it out as \xCC, so a new value
// here has to be changed there too.
constexpr std::uint8_t kFill = 0xCC;

// Drive C with a few files; a buffer block for names and data, owned by the system
// process (the current process while no program runs).
class Files : public test::DosTest {
 protected:
  Files() {
    scratch.Write("SOUND/MUSIC.INF", "0123456789");
    scratch.Write("EMPTY.INF", "");
    dos().drives().Map('C', scratch.path());
    Registers r;
    r.ax = 0x4800;
    // 1000h paragraphs are 65536 bytes, so every 16-bit offset from the start of the block stays
    // inside it. The test that wraps at the end of the segment relies on this.
    r.bx = 0x1000;  // 64 KiB
    buffer = Dos21(machine, r).ax;
    machine.memory().Fill(Memory::Linear(buffer, 0), 0x10000, kFill);
  }

  // The name goes to offset 0 of the buffer and replaces whatever was there. On success AX holds
  // the handle; with carry set it holds the error code.
  Registers Open(std::string_view name, std::uint8_t mode = 0) {
    PutAsciiz(buffer, name);
    Registers r;
    r.ax = Registers::Word(0x3D, mode);
    r.ds = buffer;
    r.dx = 0;
    return Dos21(machine, r);
  }
  Registers Read(std::uint16_t handle, std::uint16_t count, std::uint16_t at = kData) {
    Registers r;
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = count;
    r.ds = buffer;
    r.dx = at;
    return Dos21(machine, r);
  }
  Registers Close(std::uint16_t handle) {
    Registers r;
    r.ax = 0x3E00;
    r.bx = handle;
    return Dos21(machine, r);
  }
  // Reads straight on in linear memory without wrapping at the segment end, so data that wrapped
  // has to be fetched in two pieces.
  std::string Data(std::uint16_t at, std::uint16_t count) {
    const auto bytes = machine.memory().ReadVector(Memory::Linear(buffer, at), count);
    return std::string(bytes.begin(), bytes.end());
  }

  // Keeps file data clear of the name at offset 0. Offsets just below it still hold the fill byte
  // and serve as the front canary.
  static constexpr std::uint16_t kData = 0x1000;
  test::ScratchFolder scratch;
  std::uint16_t buffer = 0;
};

TEST_F(Files, OpenReadToTheEndAndClose) {
  const auto opened = Open("C:\\SOUND\\MUSIC.INF");
  ASSERT_FALSE(opened.carry);
  const auto handle = opened.ax;
  EXPECT_EQ(handle, 5);  // the first handle after the five standard ones
  EXPECT_EQ(dos().open_files(), 1u);

  auto r = Read(handle, 4);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ax, 4);
  // Exactly the bytes read, canaries on both sides untouched.
  EXPECT_EQ(Data(kData - 1, 6), "\xCC" "0123\xCC");

  // Six of the ten bytes are left, so a request for 100 succeeds with AX = 6. Placed at kData + 4,
  // they continue the first four without a gap.
  r = Read(handle, 100, kData + 4);  // a short read
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ax, 6);
  EXPECT_EQ(Data(kData, 11), "0123456789\xCC");

  // The end of the file is not an error: carry stays clear and a count of 0 is the only sign.
  r = Read(handle, 100);  // at the end
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ax, 0);

  EXPECT_FALSE(Close(handle).carry);
  EXPECT_EQ(dos().open_files(), 0u);
  EXPECT_EQ(PspView(machine.memory(), Dos::kSystemPsp).handle(handle), psp::kUnusedHandle);
}

TEST_F(Files, ReadIntoTheEndOfASegmentWrapsInsideIt) {
  const auto handle = Open("C:\\SOUND\\MUSIC.INF").ax;
  // Four bytes from FFFEh land at FFFEh, FFFFh, 0000h and 0001h. The last two overwrite the file
  // name, which is no longer needed once the file is open.
  const auto r = Read(handle, 4, 0xFFFE);
  EXPECT_EQ(r.ax, 4);
  EXPECT_EQ(Data(0xFFFE, 2), "01");
  EXPECT_EQ(Data(0x0000, 2), "23");
  Close(handle);
}

TEST_F(Files, OpenErrors) {
  struct Case {
    std::string name;
    std::uint8_t mode;
    bool ok;
    DosError error;
  };
  // Only the low three bits of the mode choose the access: 40h leaves 0, which is read, 1 and 2
  // ask for writing and are denied, and 3 and 7 are not valid codes. A missing last part of the
  // name gives "file not found"; a missing folder, an unmapped drive or a climb above the root
  // gives "path not found".
  const Case cases[] = {
      {"C:\\SOUND\\MUSIC.INF", 0x00, true, DosError::kNone},
      {"c:/sound/music.inf", 0x40, true, DosError::kNone},  // sharing bits are ignored
      {"C:\\EMPTY.INF", 0x00, true, DosError::kNone},
      {"C:\\SOUND\\NOPE.INF", 0x00, false, DosError::kFileNotFound},
      {"C:\\NOPE\\MUSIC.INF", 0x00, false, DosError::kPathNotFound},
      {"D:\\MUSIC.INF", 0x00, false, DosError::kPathNotFound},
      {"C:\\SOUND", 0x00, false, DosError::kAccessDenied},  // a folder
      {"C:\\SOUND\\MUSIC.INF", 0x01, false, DosError::kAccessDenied},  // write
      {"C:\\SOUND\\MUSIC.INF", 0x02, false, DosError::kAccessDenied},  // read/write
      {"C:\\SOUND\\MUSIC.INF", 0x03, false, DosError::kInvalidAccessCode},
      {"C:\\SOUND\\MUSIC.INF", 0x07, false, DosError::kInvalidAccessCode},
      {"C:\\" + std::string(200, 'A'), 0x00, false, DosError::kPathNotFound},  // overlong
      {"C:\\..\\..\\etc\\passwd", 0x00, false, DosError::kPathNotFound},
      {"C:\\SOUND\\MUSIC.INF   ", 0x00, true, DosError::kNone},  // blanks are padding
      {"C:\\SOUND\\MUSIC  .INF", 0x00, true, DosError::kNone},
      {"C:\\SOUND   \\MUSIC.INF", 0x00, true, DosError::kNone},
  };
  for (const auto& c : cases) {
    const auto r = Open(c.name, c.mode);
    EXPECT_EQ(!r.carry, c.ok) << c.name << " mode " << int{c.mode};
    if (c.ok) {
      Close(r.ax);
    } else {
      EXPECT_EQ(r.ax, Code(c.error)) << c.name << " mode " << int{c.mode};
    }
  }
  EXPECT_EQ(dos().open_files(), 0u);
}

TEST_F(Files, ATuneNameLeftPaddedByABatchLineOpens) {
  // A hand-edited batch file keeps the blanks after the name; the tail hands them on
  // and the name opens all the same, as on DOS.
  scratch.Write("PLAY.BAT", "TUNEOPEN C:\\SOUND\\MUSIC.INF   \r\nTUNEOPEN C:\\SOUND\\MUSIC  .INF\r\n");
  std::vector<std::string> names;
  std::vector<std::string> read;
  // Runs as the body of TUNEOPEN, so the file is opened and closed in that program's handle table,
  // although the name and data still travel through the fixture's buffer.
  auto open_tail = [&](Machine&, std::uint16_t psp) {
    const auto tail = PspView(machine.memory(), psp).tail();
    const auto name = brio::ParseTuneName(
        std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()));
    ASSERT_TRUE(name.has_value());
    names.push_back(*name);
    const auto opened = Open(*name);
    ASSERT_FALSE(opened.carry) << *name;
    const auto r = Read(opened.ax, 100);
    read.push_back(Data(kData, r.ax));
    Close(opened.ax);
  };
  ProgramTable programs;
  programs.Add(std::make_unique<ScriptedProgram>("TUNEOPEN", open_tail));
  Shell shell(dos(), programs);
  shell.set_echo(false);
  shell.RunBatch("C:\\PLAY.BAT");
  // The blanks are still in the names at this point, which shows that neither the shell nor
  // ParseTuneName strips them; they are dropped when the file is opened.
  EXPECT_EQ(names, (std::vector<std::string>{"C:\\SOUND\\MUSIC.INF   ", "C:\\SOUND\\MUSIC  .INF"}));
  EXPECT_EQ(read, (std::vector<std::string>{"0123456789", "0123456789"}));
  EXPECT_EQ(shell.bad_commands(), 0u);
}

TEST_F(Files, TooManyOpenFiles) {
  std::vector<std::uint16_t> handles;
  // The table has 20 entries and the standard handles take 5, so 15 opens fill it and the last one
  // returns 19.
  for (int i = 0; i < 15; ++i) {
    const auto r = Open("C:\\SOUND\\MUSIC.INF");
    ASSERT_FALSE(r.carry) << i;
    handles.push_back(r.ax);
  }
  EXPECT_EQ(handles.back(), 19);
  auto r = Open("C:\\SOUND\\MUSIC.INF");
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, Code(DosError::kTooManyOpenFiles));
  Close(handles[3]);
  r = Open("C:\\SOUND\\MUSIC.INF");
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ax, handles[3]);  // the freed handle is used again
  // The reopened file has the same number as handles[3], so this loop closes it along with the
  // rest.
  for (auto h : handles) Close(h);
  EXPECT_EQ(dos().open_files(), 0u);
}

TEST_F(Files, InvalidHandles) {
  const auto handle = Open("C:\\SOUND\\MUSIC.INF").ax;
  PspView psp(machine.memory(), Dos::kSystemPsp);
  psp.set_handle(6, 0x13);  // a system file number that is not open
  psp.set_handle(7, 0xEE);  // past the system file table
  // Handles 6 and 7 point to system files that cannot be used, 8 is an unused entry, 20 is the
  // first number past the table and FFFFh is far beyond it. All must fail alike, for reading and
  // for closing.
  for (const int value : {6, 7, 8, 20, 0xFFFF}) {
    const auto bad = static_cast<std::uint16_t>(value);
    auto r = Read(bad, 1);
    EXPECT_TRUE(r.carry) << bad;
    EXPECT_EQ(r.ax, Code(DosError::kInvalidHandle)) << bad;
    r = Close(bad);
    EXPECT_TRUE(r.carry) << bad;
    EXPECT_EQ(r.ax, Code(DosError::kInvalidHandle)) << bad;
  }
  // The made-up entries are taken out again, so what follows deals only with the one real handle,
  // closed twice and then read.
  psp.set_handle(6, psp::kUnusedHandle);
  psp.set_handle(7, psp::kUnusedHandle);
  Close(handle);
  const auto again = Close(handle);
  EXPECT_TRUE(again.carry);
  EXPECT_EQ(again.ax, Code(DosError::kInvalidHandle));
  EXPECT_EQ(Read(handle, 1).ax, Code(DosError::kInvalidHandle));
}

// Reading a standard handle succeeds with a count of 0 and leaves the buffer alone. Writing to
// handle 1 goes to the console, and AX returns the number of bytes written.
TEST_F(Files, StandardHandlesReadNothingAndWriteToTheConsole) {
  for (std::uint16_t h = 0; h < 5; ++h) {
    const auto r = Read(h, 10);
    EXPECT_FALSE(r.carry) << h;
    EXPECT_EQ(r.ax, 0) << h;
  }
  EXPECT_EQ(Data(kData, 1), "\xCC");
  PutAsciiz(buffer, "hello");
  Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = 5;
  r.ds = buffer;
  r.dx = 0;
  r = Dos21(machine, r);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ax, 5);
  EXPECT_EQ(console, "hello");
  // A standard handle can be closed; afterwards it is invalid.
  EXPECT_FALSE(Close(4).carry);
  EXPECT_EQ(Read(4, 1).ax, Code(DosError::kInvalidHandle));
}

// Files are opened for reading only, so 40h on a valid file handle gives "access denied", not
// "invalid handle".
TEST_F(Files, WritingToAFileIsRefused) {
  const auto handle = Open("C:\\SOUND\\MUSIC.INF").ax;
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = 1;
  r.ds = buffer;
  r = Dos21(machine, r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, Code(DosError::kAccessDenied));
  Close(handle);
}

TEST_F(Files, ExitClosesTheFilesOfTheProcess) {
  // Covers both ways to end, returning from the body and calling 4Ch. The handle is 5 both times
  // because each program starts with a fresh table.
  for (const bool by_exit_call : {false, true}) {
    std::uint16_t handle = 0;
    ScriptedProgram program("OPENER", [&](Machine& m, std::uint16_t) {
      handle = Open("C:\\SOUND\\MUSIC.INF").ax;
      EXPECT_EQ(dos().open_files(), 1u);
      if (by_exit_call) Dos21(m, 0x4C, 0);
    });
    dos().Exec(program, "");
    EXPECT_EQ(handle, 5);
    EXPECT_EQ(dos().open_files(), 0u) << by_exit_call;
  }
}

TEST_F(Files, HandlesBelongToTheirProcess) {
  // A resident program keeps its file; another program cannot reach it by editing its
  // own handle table, and releasing the resident program block closes the file.
  std::uint16_t resident_psp = 0;
  ScriptedProgram keeper("KEEPER", [&](Machine& m, std::uint16_t psp) {
    resident_psp = psp;
    EXPECT_EQ(Open("C:\\SOUND\\MUSIC.INF").ax, 5);
    Registers r;
    r.ax = 0x3100;
    r.dx = 0x20;
    Dos21(m, r);
  });
  dos().Exec(keeper, "");
  EXPECT_EQ(dos().open_files(), 1u);
  // The table entry holds the system file number behind handle 5. It is read now, while the
  // resident PSP still exists, so that the next program can try to use it.
  const auto system_file = PspView(machine.memory(), resident_psp).handle(5);

  ScriptedProgram intruder("INTRUDER", [&](Machine& m, std::uint16_t psp) {
    // A matching number in the table is not enough, as the file belongs to the keeper; the read
    // fails as if the handle were not open.
    PspView(m.memory(), psp).set_handle(5, system_file);
    const auto r = Read(5, 1);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, Code(DosError::kInvalidHandle));
    // Cleared before the intruder ends, so its exit has no borrowed entry to deal with and the
    // final count reflects the release of the keeper's blocks.
    PspView(m.memory(), psp).set_handle(5, psp::kUnusedHandle);
    // The list is built before the loop starts, so the environment segment is read from the
    // resident PSP before either block is freed.
    for (const auto segment : {PspView(m.memory(), resident_psp).environment(), resident_psp}) {
      Registers rel;
      rel.ax = 0x4900;
      rel.es = segment;
      EXPECT_FALSE(Dos21(m, rel).carry);
    }
  });
  dos().Exec(intruder, "");
  EXPECT_EQ(dos().open_files(), 0u);
}

}  // namespace
}  // namespace demopack

/*
 * Drives the DOS shell inside an emulated machine and checks what a user or a started program
 * would notice: console text, errorlevel, environment strings, memory blocks and the count of bad
 * commands. The fixture maps C: to a scratch folder and registers three scripted programs, one of
 * which notes in `starts` what it saw of its start. Many tests go through Quiet, so that the
 * console holds just the command's own output; tests of echo and batch files call RunLine or
 * RunBatch themselves. Tables of cases share one shell, so state left by one case reaches the next
 * unless the loop resets it.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/dos_fixture.h"
#include "dos/psp.h"
#include "shell/program_table.h"

namespace demopack {
namespace {

using test::Dos21;
using test::ScriptedProgram;

// What a program saw of its start.
struct Start {
  // Everything after the command name, including the blank or tab that separates them.
  std::string tail;
  std::vector<std::string> environment;
  std::optional<std::string> path;
  std::uint16_t parent = 0;
};

// The shell is declared after the program table handed to it and is therefore destroyed first. The
// scripted programs capture `this` and write to `starts` and the resident_ fields, so they must
// not run once the fixture is gone.
class ShellTest : public test::DosTest {
 protected:
  ShellTest() {
    dos().drives().Map('C', scratch.path());
    // Reads the start back from guest memory, through the PSP and the environment segment it
    // names, so that tests can compare it with what the shell itself reports. The 0x8000 bounds
    // the read at 32 KB.
    auto record = [this](Machine& m, std::uint16_t psp) {
      PspView view(m.memory(), psp);
      const auto env = environment::Read(m.memory(), view.environment(), 0x8000);
      starts.push_back({view.tail(), env.strings, env.program_path, view.parent()});
    };
    programs.Add(std::make_unique<ScriptedProgram>("RECORD", record));
    programs.Add(std::make_unique<ScriptedProgram>(
        "EXIT3", [](Machine& m, std::uint16_t) { Dos21(m, 0x4C, 3); }));
    // Stays resident with a data block, like BRIO with its driver module.
    programs.Add(std::make_unique<ScriptedProgram>("RESI", [this](Machine& m, std::uint16_t psp) {
      // Shrinks its own block to 0x30 paragraphs (768 bytes), allocates a second one of 0x40
      // paragraphs (1 KB) and stays resident. The shrink comes first because DOS commonly gives a
      // starting program all the free memory, which would leave nothing to allocate.
      resident_psp = psp;
      Registers r;
      r.ax = 0x4A00;
      r.es = psp;
      r.bx = 0x30;
      Dos21(m, r);
      // Cleared between calls so that no register left from the previous one leaks into the next.
      r = {};
      r.ax = 0x4800;
      r.bx = 0x40;
      resident_data = Dos21(m, r).ax;
      r = {};
      r.ax = 0x3100;
      // This size, in paragraphs, is for the program's own block and matches the shrink above. The
      // data block is not part of it and stays allocated separately.
      r.dx = 0x30;
      Dos21(m, r);
    }));
    shell = std::make_unique<Shell>(dos(), programs);
  }

  // Runs a line with echo off and returns what it printed.
  std::string Quiet(std::string_view line) {
    // Echo stays off after the call. The errorlevel from RunLine is dropped here, so tests that
    // need it call RunLine directly.
    shell->set_echo(false);
    console.clear();
    shell->RunLine(line);
    return console;
  }

  test::ScratchFolder scratch;
  ProgramTable programs;
  std::unique_ptr<Shell> shell;
  std::vector<Start> starts;
  // Zero until RESI has run.
  std::uint16_t resident_psp = 0, resident_data = 0;
};

TEST_F(ShellTest, OwnsItsProcessAndEnvironment) {
  const auto psp = shell->psp();
  // With no program running, the shell itself is the current process, and it owns both its program
  // block and its environment block.
  EXPECT_EQ(dos().current_psp(), psp);
  const auto block = arena().BlockAt(psp);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->owner, psp);
  EXPECT_EQ(block->name, "COMMAND");
  EXPECT_EQ(arena().BlockAt(shell->environment_segment())->owner, psp);
  // Arena sizes are in paragraphs of 16 bytes.
  EXPECT_EQ(arena().BlockAt(shell->environment_segment())->size * 16u,
            Shell::kDefaultEnvironmentBytes);
  EXPECT_EQ(shell->Environment(),
            (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"}));
}

TEST_F(ShellTest, SetCommands) {
  struct Case {
    std::string line;
    std::string output;
    std::vector<std::string> environment;
  };
  const std::string comspec = "COMSPEC=C:\\COMMAND.COM";
  const std::string path = "PATH=C:\\";
  // The expected environments are compared in order. The line with a zero byte passes its length,
  // 9, because a string built from the bare literal would end at that byte.
  const Case cases[] = {
      {"SET ORPHEA=2511100,C:\\SOUND", "", {comspec, path, "ORPHEA=2511100,C:\\SOUND"}},
      {"set orphea=x y ", "", {comspec, path, "ORPHEA=x y "}},  // name upper-cased, value kept
      {"SET   A=1=2", "", {comspec, path, "A=1=2"}},
      {"SET PATH=D:\\", "", {comspec, "PATH=D:\\"}},  // replaced, moved to the end
      {"SET PATH=", "", {comspec}},                   // removed
      {"SET NOTSET=", "", {comspec, path}},
      {"SET NOEQUALS", "Syntax error\r\n", {comspec, path}},
      {"SET =value", "Syntax error\r\n", {comspec, path}},
      {std::string("SET A=x\0y", 9), "Syntax error\r\n", {comspec, path}},
      {"SET", comspec + "\r\n" + path + "\r\n", {comspec, path}},
  };
  for (const auto& c : cases) {
    // Back to the start.
    shell->SetVariable("ORPHEA", "");
    // An empty value removes a variable. With ORPHEA and A gone and PATH set anew, the block again
    // holds COMSPEC and then PATH, the order the expected lists start from.
    shell->SetVariable("A", "");
    shell->SetVariable("PATH", "");
    shell->SetVariable("PATH", "C:\\");
    EXPECT_EQ(Quiet(c.line), c.output) << c.line;
    EXPECT_EQ(shell->Environment(), c.environment) << c.line;
  }
}

TEST_F(ShellTest, SetRefusesWhatDoesNotFitTheEnvironment) {
  const auto before = shell->Environment();
  // "BIG0=" takes 5 bytes, the value 100 and the closing zero 1, so 106 each and 954 for nine.
  // COMSPEC adds 23, PATH 9 and the end mark 1, which makes 987; the 37 bytes left cannot take
  // another 106.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(Quiet("SET BIG" + std::to_string(i) + "=" + std::string(100, 'x')), "") << i;
  }
  // Nine strings of 106 bytes and the two start variables fill 987 of 1024 bytes.
  EXPECT_EQ(Quiet("SET LAST=" + std::string(100, 'y')), "Out of environment space\r\n");
  // The refused string leaves no trace, not even a shortened one.
  EXPECT_EQ(shell->Variable("LAST"), std::nullopt);
  EXPECT_EQ(shell->Environment().size(), before.size() + 9);
  // The block in guest memory ends with the end mark and is never overrun.
  const auto env = shell->environment_segment();
  // The read is limited to the block's size, so finding the end mark proves that it lies inside
  // the block.
  const auto contents = environment::Read(machine.memory(), env, Shell::kDefaultEnvironmentBytes);
  EXPECT_TRUE(contents.terminated);
}

TEST_F(ShellTest, SetVariableRefusesNamesThatWouldBreakTheBlock) {
  const auto before = shell->Environment();
  // The block holds NAME=value strings, each closed by a zero byte. An equals sign in the name
  // would move the split between name and value, and a zero byte in either part would cut the
  // string in two.
  EXPECT_FALSE(shell->SetVariable("", "x"));
  EXPECT_FALSE(shell->SetVariable("A=B", "x"));
  EXPECT_FALSE(shell->SetVariable(std::string("A\0B", 3), "x"));
  EXPECT_FALSE(shell->SetVariable("A", std::string("x\0y", 3)));
  EXPECT_EQ(shell->Environment(), before);
  EXPECT_TRUE(shell->SetVariable("orphea", "2511100,C:\\SOUND"));
  EXPECT_EQ(shell->Variable("ORPHEA"), "2511100,C:\\SOUND");
}

TEST_F(ShellTest, ProgramsSeeTheEnvironmentAndTheirTail) {
  Quiet("SET ORPHEA=2511100,C:\\SOUND");
  struct Case {
    std::string line;
    std::string tail;
    std::string path;
  };
  // The tail keeps its blanks as typed, while blanks before the name are dropped. Registered
  // programs are found by name whatever the folder: C:\BIN does not exist here, and the program
  // sees C:\RECORD.COM. Without an extension the path gets .EXE.
  const Case cases[] = {
      {"RECORD", "", "C:\\RECORD.EXE"},
      {"record tune", " tune", "C:\\RECORD.EXE"},
      {"RECORD  two  blanks", "  two  blanks", "C:\\RECORD.EXE"},
      {"  RECORD x", " x", "C:\\RECORD.EXE"},
      {"C:\\BIN\\RECORD.COM /q", " /q", "C:\\RECORD.COM"},
      {"c:/record.exe\tTAB", "\tTAB", "C:\\RECORD.EXE"},
  };
  for (const auto& c : cases) {
    starts.clear();
    EXPECT_EQ(Quiet(c.line), "") << c.line;
    ASSERT_EQ(starts.size(), 1u) << c.line;
    EXPECT_EQ(starts[0].tail, c.tail) << c.line;
    EXPECT_EQ(starts[0].path, c.path) << c.line;
    EXPECT_EQ(starts[0].parent, shell->psp()) << c.line;
    EXPECT_EQ(starts[0].environment, shell->Environment()) << c.line;
  }
}

TEST_F(ShellTest, ErrorlevelIsTheLastProgramsReturnCode) {
  // RunLine returns the errorlevel in force after the line. A remark or an unknown command leaves
  // the 3 from EXIT3 standing; RECORD ends with 0 and replaces it.
  EXPECT_EQ(shell->RunLine("EXIT3"), 3);
  EXPECT_EQ(shell->RunLine("REM keeps it"), 3);
  EXPECT_EQ(shell->RunLine("NOSUCH"), 3);
  EXPECT_EQ(shell->RunLine("RECORD"), 0);
}

TEST_F(ShellTest, EchoRemAndUnknownCommands) {
  struct Case {
    std::string line;
    std::string output;
  };
  // RECORD.TXT carries the name of a registered program, but its extension is not one that can be
  // run.
  const Case cases[] = {
      {"ECHO hello  world", "hello  world\r\n"},
      {"echo Hi", "Hi\r\n"},
      {"ECHO", "ECHO is off\r\n"},
      {"ECHO.", "\r\n"},
      {"ECHO.text", "text\r\n"},
      {"REM nothing at all", ""},
      {":label", ""},
      {"", ""},
      {"   ", ""},
      {"@", ""},
      {"NOSUCH arg", "Bad command or file name\r\n"},
      {"RECORD.TXT", "Bad command or file name\r\n"},
      {"BRIO.MOD", "Bad command or file name\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quiet(c.line), c.output) << c.line;
  // NOSUCH, RECORD.TXT and BRIO.MOD; the shell is new in this test, so nothing was counted before.
  EXPECT_EQ(shell->bad_commands(), 3u);
}

TEST_F(ShellTest, EchoOnShowsThePromptAndTheLine) {
  console.clear();
  shell->RunLine("ECHO hi");
  EXPECT_EQ(console, "C:\\>ECHO hi\r\nhi\r\n");
  console.clear();
  // The @ hides this one line and leaves echo on, as the next ECHO confirms.
  shell->RunLine("@ECHO quiet");
  EXPECT_EQ(console, "quiet\r\n");
  console.clear();
  shell->RunLine("ECHO");
  EXPECT_EQ(console, "C:\\>ECHO\r\nECHO is on\r\n");
  console.clear();
  shell->RunLine("ECHO OFF");  // still shown: echo goes off after the line
  EXPECT_EQ(console, "C:\\>ECHO OFF\r\n");
  EXPECT_FALSE(shell->echo());
  console.clear();
  shell->RunLine("RECORD");
  EXPECT_EQ(console, "");
  shell->RunLine("echo on");
  EXPECT_TRUE(shell->echo());
}

TEST_F(ShellTest, PauseConsumesOneKey) {
  // Two keys tell the failures apart: had PAUSE taken none, 'a' would still be waiting, and had it
  // taken both, no 'b' would be left.
  machine.PushKey('a');
  machine.PushKey('b');
  EXPECT_EQ(Quiet("PAUSE"), "Press any key to continue . . .\r\n");
  EXPECT_EQ(machine.WaitKey(), 'b');
}

TEST_F(ShellTest, MemListsTheResidentProgram) {
  Quiet("RESI TUNE");
  ASSERT_NE(resident_psp, 0);
  const auto out = Quiet("MEM");
  // Returns the MEM line for a block, without its line ends, or an empty string if there is none.
  // Searching for the line break and the indent along with the number keeps a match in a later
  // column from counting.
  auto line_of = [&](std::uint16_t segment) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04Xh", static_cast<unsigned>(segment));
    const auto at = out.find(std::string("\r\n  ") + hex + "  ");  // the first column
    if (at == std::string::npos) return std::string();
    return out.substr(at + 2, out.find("\r\n", at + 2) - at - 2);
  };
  const auto program = line_of(resident_psp);
  // 0x30 paragraphs are 48 * 16 = 768 bytes, the size RESI kept.
  EXPECT_NE(program.find("0030h"), std::string::npos) << program;
  EXPECT_NE(program.find("768"), std::string::npos) << program;
  EXPECT_NE(program.find("RESI"), std::string::npos) << program;
  EXPECT_NE(program.find("program"), std::string::npos) << program;
  const auto data = line_of(resident_data);
  EXPECT_NE(data.find("RESI"), std::string::npos) << data;
  EXPECT_NE(data.find("data"), std::string::npos) << data;
  const auto env_line = line_of(PspView(machine.memory(), resident_psp).environment());
  EXPECT_NE(env_line.find("environment"), std::string::npos) << env_line;
  const auto shell_line = line_of(shell->psp());
  EXPECT_NE(shell_line.find("COMMAND"), std::string::npos) << shell_line;
  EXPECT_NE(out.find("free"), std::string::npos);
  // One line per block, after the two header lines.
  std::size_t lines = 0;
  // Stepping by 2 moves past the line end just found; without it the search would find the same
  // one forever.
  for (std::size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  // Two header lines, one per block and two more lines that stand for no block.
  EXPECT_EQ(lines, 2 + arena().Walk().size() + 2);
}

TEST_F(ShellTest, ResidentProgramsStayBetweenLines) {
  Quiet("RESI");
  // Taken after RESI has gone resident, so the later comparison shows that RECORD and EXIT3 give
  // back all they were given.
  const auto blocks = arena().Walk();
  Quiet("RECORD");
  Quiet("EXIT3");
  EXPECT_EQ(arena().Walk(), blocks);
  EXPECT_EQ(arena().BlockAt(resident_psp)->name, "RESI");
}

TEST_F(ShellTest, BatchFileRunsEveryLine) {
  // Mixes the line ends on purpose: a bare line feed closes a line too, and the last line runs
  // without one. NOSUCH in the middle shows that a bad command does not stop the batch.
  scratch.Write("DEMO.BAT",
                "@ECHO OFF\r\nREM the package\r\nSET ORPHEA=2511100,C:\\SOUND\r\nRECORD one\r\n"
                "NOSUCH\r\nECHO two\nRECORD two\r\nECHO no newline at the end");
  console.clear();
  shell->RunBatch("C:\\DEMO.BAT");
  EXPECT_EQ(console, "Bad command or file name\r\ntwo\r\nno newline at the end\r\n");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].tail, " one");
  EXPECT_EQ(starts[1].tail, " two");
  EXPECT_EQ(shell->Variable("orphea"), "2511100,C:\\SOUND");
}

// What a batch file prints, run from the shell's command line or by RunBatch.
TEST_F(ShellTest, BatchFilesPrintWhatDosWouldPrint) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string line;  // typed at the prompt with echo on; empty: RunBatch(batch)
    std::string batch;
    std::string console;
  };
  // In the long line "@ECHO " uses 6 of the kMaxLineLength characters, so that many fewer x's are
  // printed. The literal is split after \x1A because the E of ECHO would otherwise be read as
  // another hex digit.
  const Case cases[] = {
      {"echo on shows each line", {{"SHOW.BAT", "ECHO a\r\n@ECHO b\r\n"}}, "show", "",
       "C:\\>show\r\nC:\\>ECHO a\r\na\r\nb\r\n"},
      {"a chain does not come back",
       {{"FIRST.BAT", "@ECHO OFF\r\nECHO first\r\nSECOND.BAT\r\nECHO never\r\n"},
        {"SECOND.BAT", "ECHO second\r\n"}},
       "", "FIRST.BAT", "first\r\nsecond\r\n"},
      {"a chain to itself ends", {{"LOOP.BAT", "@LOOP\r\n"}}, "", "LOOP.BAT",
       "Batch stopped after " + std::to_string(Shell::kMaxBatchChains) +
           " chained batch files\r\n"},
      {"Ctrl-Z ends the file, long lines are cut",
       {{"CUT.BAT", "@ECHO OFF\r\n@ECHO " + std::string(200, 'x') +
                        "\r\nECHO last\x1A"
                        "ECHO hidden\r\n"}},
       "", "CUT.BAT", std::string(Shell::kMaxLineLength - 6, 'x') + "\r\nlast\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, text] : c.files) scratch.Write(name, text);
    // The batch files that run ECHO OFF leave echo off for the next case.
    shell->set_echo(true);
    console.clear();
    if (c.line.empty()) {
      shell->RunBatch(c.batch);
    } else {
      shell->RunLine(c.line);
    }
    EXPECT_EQ(console, c.console);
  }
}

// A batch file that cannot be run says why, as DOS would, and counts as a bad command;
// one just inside the limits runs.
TEST_F(ShellTest, BatchFilesThatCannotBeReadSayWhy) {
  // Lines of 64 bytes: kMaxBatchLines of them are exactly kMaxBatchBytes.
  static_assert(Shell::kMaxBatchLines * 64 == Shell::kMaxBatchBytes);
  // 4 + 58 + 2 = 64 bytes. The @ keeps the line off the console, so a batch that runs prints
  // nothing.
  const std::string line = "@REM" + std::string(58, ' ') + "\r\n";
  std::string full;
  for (std::size_t i = 0; i < Shell::kMaxBatchLines; ++i) full += line;
  scratch.Write("FULL.BAT", full);
  std::string lines;
  for (std::size_t i = 0; i <= Shell::kMaxBatchLines; ++i) lines += "@REM\r\n";
  scratch.Write("ONELINE.BAT", lines);  // one line too many, far from the byte limit
  // One byte over the limit with the line count unchanged, so the byte limit alone refuses it.
  scratch.Write("ONEBYTE.BAT", " " + full);
  scratch.Folder("FOLDER.BAT");
  const auto locked = scratch.Write("LOCKED.BAT", "ECHO secret\r\n");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  using std::filesystem::perms;
  // Lets another user enter the folder, so that the refusal comes from the locked file's own mode
  // and not from the folder.
  std::filesystem::permissions(scratch.path(), perms::owner_all | perms::group_read |
                                                   perms::group_exec | perms::others_read |
                                                   perms::others_exec);
  // A regular file every read of which fails: the process's memory at address 0.
  dos().drives().Map('P', "/proc/" + std::to_string(::getpid()));
  struct Case {
    const char* path;
    std::string console;
    bool as_another_user = false;  // root reads any file: the locked one is not root's
  };
  const Case cases[] = {
      {"C:\\FULL.BAT", ""},
      {"C:\\ONELINE.BAT", "Batch file too long\r\n"},
      {"C:\\ONEBYTE.BAT", "Batch file too long\r\n"},
      {"C:\\MISSING.BAT", "Bad command or file name\r\n"},
      {"C:\\NODIR\\MISSING.BAT", "Bad command or file name\r\n"},
      {"C:\\FOLDER.BAT", "Bad command or file name\r\n"},
      {"C:\\LOCKED.BAT", "Access denied\r\n", true},
      {"P:\\MEM", "Read fault reading batch file\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto bad = shell->bad_commands();
    console.clear();
    const bool switch_user = c.as_another_user && ::geteuid() == 0;
    if (switch_user) {
      ASSERT_EQ(::seteuid(65534), 0);
    }
    shell->RunBatch(c.path);
    // Only the effective user was changed, so root can be taken back. This comes before the checks
    // so that the rest of the test and the cleanup run as root again.
    if (switch_user) {
      ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(shell->bad_commands(), bad + (c.console.empty() ? 0 : 1));
  }
}

TEST_F(ShellTest, UnknownCommandNamesWhatWouldBeABadCommand) {
  scratch.Write("TOOLS/GO.BAT", "ECHO go\r\n");
  struct Case {
    const char* line;
    std::optional<std::string> unknown;
  };
  // Programs count as known in any folder, as C:\DOS\EXIT3.EXE shows, but a batch file must exist
  // where the path says; its .BAT may be left out. An unknown name comes back without the tail.
  const Case cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {":label", std::nullopt},
      {"@", std::nullopt},
      {"REM anything", std::nullopt},
      {"echo. hello", std::nullopt},
      {"SET A=1", std::nullopt},
      {"pause", std::nullopt},
      {"MEM", std::nullopt},
      {"record tail", std::nullopt},
      {"@C:\\DOS\\EXIT3.EXE", std::nullopt},
      {"C:\\TOOLS\\GO", std::nullopt},
      {"c:\\tools\\go.bat", std::nullopt},
      {"NOSUCH arg", "NOSUCH"},
      {"RECORD.TXT", "RECORD.TXT"},
      {"C:\\TOOLS\\STOP", "C:\\TOOLS\\STOP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell->UnknownCommand(c.line), c.unknown) << "line \"" << c.line << "\"";
    if (c.unknown) {
      const auto bad = shell->bad_commands();
      // Runs just the unknown lines, which start no program, so `starts` stays empty for the last
      // check.
      Quiet(c.line);
      EXPECT_EQ(shell->bad_commands(), bad + 1) << "running it is a bad command: " << c.line;
    }
  }
  EXPECT_TRUE(starts.empty()) << "asking runs nothing";
}

}  // namespace
}  // namespace demopack

#pragma once
// The command shell of the simulated PC, after COMMAND.COM.
//
// One Shell lives for a whole machine run: it creates its own process (a PSP block
// named COMMAND and an environment block, both owned by it) and is the parent of every
// program it starts, so resident programs stay in memory from one line to the next.
//
// A line is, after leading blanks and an optional "@" (which keeps the line from
// being echoed):
//   ECHO [text] | ECHO ON | ECHO OFF | ECHO.   print text / switch echo / empty line
//   SET [NAME=[value]]                        list, set (name upper-cased) or remove
//   REM ...                                   nothing
//   PAUSE                                     "Press any key to continue . . ." + key
//   MEM                                       every block of the memory arena
//   :label                                    nothing (not echoed)
//   NAME [tail]                               a program of the ProgramTable (any path
//                                             and a .COM/.EXE extension are dropped;
//                                             the tail starts with the blank after
//                                             the name), else NAME.BAT on a drive
// Anything else prints "Bad command or file name" and the batch goes on. With echo on,
// a line is shown as "C:\>LINE" before it runs.
//
// Batch files are read through the drive map: lines end with CR LF or LF, a Ctrl-Z
// ends the file, lines are cut to 127 characters, at most kMaxBatchLines lines. A
// batch that names another batch continues in that one and does not come back, as
// in DOS (there is no CALL). One RunBatch runs at most kMaxBatchSteps lines and
// kMaxBatchChains batch files in all, so batches that chain to each other forever end.
// A batch file that cannot be run says why: "Batch file too long" (more than
// kMaxBatchBytes bytes or kMaxBatchLines lines), "Access denied" (it will not open),
// "Read fault reading batch file" (reading it fails), "Bad command or file name" (no
// such file).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demopack {

class Dos;
class Machine;
class Program;
class ProgramTable;

class Shell {
 public:
  static constexpr std::size_t kDefaultEnvironmentBytes = 1024;
  static constexpr std::uint16_t kPspParagraphs = 0x20;
  static constexpr std::size_t kMaxLineLength = 127;
  static constexpr std::size_t kMaxBatchLines = 4096;
  static constexpr std::size_t kMaxBatchBytes = 256 * 1024;
  static constexpr std::size_t kMaxBatchSteps = 16384;
  static constexpr std::size_t kMaxBatchChains = 256;
  static constexpr std::string_view kPrompt = "C:\\>";

  // The environment starts with COMSPEC=C:\COMMAND.COM and PATH=C:\; its block holds
  // environment_bytes (rounded up to paragraphs, at most 32 KiB).
  Shell(Dos& dos, const ProgramTable& programs,
        std::size_t environment_bytes = kDefaultEnvironmentBytes);

  // Runs one command line; returns the errorlevel (the return code of the last
  // program the shell ran, 0 before any).
  int RunLine(std::string_view line);
  // Runs a batch file named by a DOS path; returns the errorlevel afterwards.
  int RunBatch(std::string_view dos_path);

  int errorlevel() const { return errorlevel_; }
  bool echo() const { return echo_; }
  void set_echo(bool on) { echo_ = on; }
  // Lines that named no command, program or batch file (or a batch that could not be
  // read), since the shell started.
  std::size_t bad_commands() const { return bad_commands_; }

  std::uint16_t psp() const { return psp_; }
  std::uint16_t environment_segment() const;
  // "NAME=value" strings in the shell's environment, in order.
  std::vector<std::string> Environment() const;
  std::optional<std::string> Variable(std::string_view name) const;
  // Sets (or, with an empty value, removes) a variable; the name is upper-cased.
  // False when the environment block has no room ("Out of environment space"), or
  // when the name is empty or the name or value holds "=" (name) or NUL.
  bool SetVariable(std::string_view name, std::string_view value);

  // The command word of a line that names no built-in command, program or batch file
  // (the line would print "Bad command or file name"); nothing for any other line.
  std::optional<std::string> UnknownCommand(std::string_view line) const;

 private:
  // A line as the shell reads it: after blanks and an optional "@", its first word
  // and the rest, which starts with the blank after the word.
  struct Line {
    bool quiet = false;     // "@": not echoed
    std::string_view text;  // the line without "@" and leading blanks
    std::string_view word;
    std::string_view rest;
    std::string command;  // the word in upper case
  };
  // What a command word names: a program of the table, or a batch file on a drive.
  struct Target {
    Program* program = nullptr;
    std::string program_path;  // as the program's environment records it
    std::optional<std::string> batch;
  };
  // Nothing for an empty line, a label or a lone "@".
  static std::optional<Line> Split(std::string_view line);
  static bool IsBuiltin(const std::string& command);
  Target Resolve(std::string_view word) const;

  // Runs one line; when it names a batch file inside a batch, `chain` receives its
  // path instead.
  void Execute(std::string_view line, std::optional<std::string>* chain);
  void Echo(std::string_view word, std::string_view rest);
  void Set(std::string_view arguments);
  void Pause();
  void Mem();
  void RunCommand(std::string_view word, std::string_view tail, std::optional<std::string>* chain);
  std::optional<std::vector<std::string>> LoadBatch(std::string_view dos_path);
  void BadCommand();
  void Print(std::string_view text);

  Dos& dos_;
  Machine& machine_;
  const ProgramTable& programs_;
  std::uint16_t psp_ = 0;
  bool echo_ = true;
  int errorlevel_ = 0;
  std::size_t bad_commands_ = 0;
};

}  // namespace demopack

/*
 * Runs command lines and batch files on the DOS machine. Split cuts a line into its parts, Execute
 * echoes it and handles the built-in commands, and RunCommand passes other words to Resolve, which
 * finds a program or a batch file. RunBatch loads a file and feeds its lines back to Execute,
 * collecting any batch file they name in order to go on with it. The echo setting and errorlevel
 * carry over from line to line, while the environment is kept in DOS memory and read anew at each
 * use.
 */
#include "shell/shell.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "dos/psp.h"
#include "dos/upper_case.h"
#include "machine/machine.h"
#include "shell/program_table.h"

namespace demopack {

namespace {

constexpr std::string_view kNewLine = "\r\n";
constexpr char kEndOfFile = 0x1A;  // Ctrl-Z

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  text = SkipBlanks(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string HexWord(std::uint16_t value) {
  // Four digits, the "h" and the closing zero take 6 of the 8 bytes: 160 gives "00A0h".
  char text[8];
  std::snprintf(text, sizeof text, "%04Xh", static_cast<unsigned>(value));
  return text;
}

}  // namespace

Shell::Shell(Dos& dos, const ProgramTable& programs, std::size_t environment_bytes)
    : dos_(dos), machine_(dos.machine()), programs_(programs) {
  const std::vector<std::string> initial = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
  // This process's PSP is where the environment methods below find their segment.
  psp_ = dos_.StartRootProcess("COMMAND", kPspParagraphs, environment_bytes, initial);
}

void Shell::Print(std::string_view text) {
  machine_.ConsoleWrite(text);
}

void Shell::BadCommand() {
  ++bad_commands_;
  Print("Bad command or file name\r\n");
}

// --- Environment -------------------------------------------------------------------------

std::uint16_t Shell::environment_segment() const {
  return PspView(machine_.memory(), psp_).environment();
}

std::vector<std::string> Shell::Environment() const {
  const auto segment = environment_segment();
  const auto block = dos_.arena().BlockAt(segment);
  if (!block) return {};
  // Block sizes count paragraphs of 16 bytes, so a size of 20h means 512 bytes.
  return environment::Read(machine_.memory(), segment, std::size_t{block->size} * 16).strings;
}

std::optional<std::string> Shell::Variable(std::string_view name) const {
  const auto wanted = dos::Upper(name);
  for (const auto& entry : Environment()) {
    // An entry as long as the name alone has no value and is passed over. For "path" the entry
    // "PATH=C:\" matches, and the text from position 5 on, "C:\", is returned.
    if (environment::NameOf(entry) == wanted && entry.size() > wanted.size()) {
      return entry.substr(wanted.size() + 1);
    }
  }
  return std::nullopt;
}

bool Shell::SetVariable(std::string_view name, std::string_view value) {
  const auto segment = environment_segment();
  const auto block = dos_.arena().BlockAt(segment);
  if (!block) return false;
  const auto wanted = dos::Upper(name);
  // The length is given because the zero would otherwise end the literal. An "=" in the name would
  // move the start of the value, and a zero byte would cut the stored string short.
  if (wanted.empty() || wanted.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
      value.find('\0') != std::string_view::npos) {
    return false;
  }
  auto strings = Environment();
  // The old entry goes first, so a name is held once and a changed variable moves to the end. With
  // an empty value nothing is added back, which deletes the variable.
  std::erase_if(strings, [&](const std::string& s) { return environment::NameOf(s) == wanted; });
  if (!value.empty()) strings.push_back(wanted + "=" + std::string(value));
  const auto bytes = environment::Encode(strings, std::nullopt);
  const std::uint32_t capacity = std::uint32_t{block->size} * 16;
  // Measured before memory is touched, so a set that does not fit leaves the old environment
  // whole.
  if (bytes.size() > capacity) return false;
  auto& memory = machine_.memory();
  // The whole block is cleared, or the tail of a longer old environment would remain behind the
  // new one.
  memory.Fill(Memory::Linear(segment, 0), capacity, 0);
  memory.Write(Memory::Linear(segment, 0), bytes);
  return true;
}

// --- Lines --------------------------------------------------------------------------------

int Shell::RunLine(std::string_view line) {
  // Without a chain to fill, a batch file named on this line runs to its end before the call
  // returns. A line that starts no program leaves errorlevel as it was.
  Execute(line, nullptr);
  return errorlevel_;
}

std::optional<Shell::Line> Shell::Split(std::string_view line) {
  line = line.substr(0, kMaxLineLength);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  line = SkipBlanks(line);
  // Lines starting with a colon are labels and do nothing, like empty ones.
  if (line.empty() || line.front() == ':') return std::nullopt;
  Line split;
  if (line.front() == '@') {
    split.quiet = true;
    line = SkipBlanks(line.substr(1));
    if (line.empty()) return std::nullopt;
  }
  const auto word_end = std::find_if(line.begin(), line.end(), IsBlank) - line.begin();
  // "@echo  hi" gives the text "echo  hi", the word "echo", the rest "  hi" and the command
  // "ECHO". The rest keeps its leading blanks, which Echo counts on.
  split.text = line;
  split.word = line.substr(0, static_cast<std::size_t>(word_end));
  split.rest = line.substr(static_cast<std::size_t>(word_end));
  split.command = dos::Upper(split.word);
  return split;
}

// Must list the same words that Execute handles itself: UnknownCommand relies on it, and a word
// left out here could be refused though the shell runs it.
bool Shell::IsBuiltin(const std::string& command) {
  return command == "REM" || command == "ECHO" || command.starts_with("ECHO.") ||
         command == "SET" || command == "PAUSE" || command == "MEM";
}

Shell::Target Shell::Resolve(std::string_view word) const {
  // The name without any drive or directory, then without its extension.
  const auto base_start = word.find_last_of("\\/:");
  const auto base = base_start == std::string_view::npos ? word : word.substr(base_start + 1);
  // The first full stop decides, so "A.B.COM" has the extension "B.COM" and matches neither a
  // program nor a batch file.
  const auto dot = base.find('.');
  const auto stem = base.substr(0, dot);
  const auto extension =
      dot == std::string_view::npos ? std::string() : dos::Upper(base.substr(dot + 1));

  Target target;
  // Programs are looked up by stem alone, whatever folder was typed, and come before batch files.
  // A batch file sharing a program's name therefore needs its ".BAT" typed.
  if (!stem.empty() && (extension.empty() || extension == "COM" || extension == "EXE")) {
    if (auto* program = programs_.Find(stem)) {
      target.program = program;
      // Made up from the stem: "games\foo" becomes "C:\FOO.EXE" and "foo.com" becomes
      // "C:\FOO.COM".
      target.program_path = "C:\\" + dos::Upper(stem) + "." + (extension.empty() ? "EXE" : extension);
      return target;
    }
  }
  if (extension.empty() || extension == "BAT") {
    // Here the word keeps its drive and folder, since the file is looked for on the drives.
    auto batch = std::string(word) + (extension.empty() ? ".BAT" : "");
    const auto located = dos_.drives().Locate(batch);
    if (located.ok() && located.kind == HostEntryKind::kFile) target.batch = std::move(batch);
  }
  return target;
}

std::optional<std::string> Shell::UnknownCommand(std::string_view line) const {
  const auto split = Split(line);
  if (!split || IsBuiltin(split->command)) return std::nullopt;
  // The same Split and Resolve as in Execute, so a line can be judged beforehand without running
  // or printing anything.
  const auto target = Resolve(split->word);
  if (target.program != nullptr || target.batch) return std::nullopt;
  return std::string(split->word);
}

void Shell::Execute(std::string_view line, std::optional<std::string>* chain) {
  const auto split = Split(line);
  if (!split) return;
  // Echoed before the command takes effect, so a line "ECHO OFF" is itself still shown unless it
  // starts with "@".
  if (echo_ && !split->quiet) {
    Print(kPrompt);
    Print(split->text);
    Print(kNewLine);
  }

  const auto& command = split->command;
  if (command == "REM") return;
  if (command == "ECHO" || command.starts_with("ECHO.")) return Echo(split->word, split->rest);
  if (command == "SET") return Set(SkipBlanks(split->rest));
  if (command == "PAUSE") return Pause();
  if (command == "MEM") return Mem();
  RunCommand(split->word, split->rest, chain);
}

void Shell::Echo(std::string_view word, std::string_view rest) {
  // Execute sends only "ECHO" or words starting with "ECHO.", so a longer word has its full stop
  // at position 4. "ECHO.a  b" prints "a  b".
  if (word.size() > 4) {
    // "ECHO." prints what follows the full stop (an empty line for "ECHO." alone).
    return Print(std::string(word.substr(5)) + std::string(rest) + std::string(kNewLine));
  }
  const auto argument = TrimBlanks(rest);
  if (argument.empty()) return Print(echo_ ? "ECHO is on\r\n" : "ECHO is off\r\n");
  const auto upper = dos::Upper(argument);
  if (upper == "ON") {
    echo_ = true;
    return;
  }
  if (upper == "OFF") {
    echo_ = false;
    return;
  }
  // The untrimmed rest is printed, so further blanks survive: "ECHO   hi" prints "  hi". The rest
  // cannot be empty here, as its trimmed form is not.
  Print(std::string(rest.substr(1)) + std::string(kNewLine));  // the one blank after ECHO goes
}

void Shell::Set(std::string_view arguments) {
  if (arguments.empty()) {
    for (const auto& entry : Environment()) Print(entry + std::string(kNewLine));
    return;
  }
  // The first "=" divides, so "SET A=b=c" gives A the value "b=c". Blanks before it belong to the
  // name.
  const auto equals = arguments.find('=');
  if (equals == std::string_view::npos || equals == 0 ||
      arguments.find('\0') != std::string_view::npos) {
    return Print("Syntax error\r\n");
  }
  // Name and value have passed the tests above, so a refusal now comes from the size or from a
  // missing environment block.
  if (!SetVariable(arguments.substr(0, equals), arguments.substr(equals + 1))) {
    Print("Out of environment space\r\n");
  }
}

void Shell::Pause() {
  Print("Press any key to continue . . .");
  machine_.WaitKey();
  Print(kNewLine);
}

void Shell::Mem() {
  const auto& arena = dos_.arena();
  const auto blocks = arena.Walk();
  auto name_of = [&](std::uint16_t owner) -> std::string {
    const auto block = arena.BlockAt(owner);
    // Only a block that owns itself is taken as the owner's; otherwise the name stays blank.
    return block && block->owner == owner ? block->name : std::string();
  };
  Print("Segment   Size      Bytes  Owner  Name      Type\r\n");
  Print("-------  -----  ---------  -----  --------  -----------\r\n");
  for (const auto& block : blocks) {
    std::string owner = "free";
    std::string name;
    std::string type = "free";
    if (block.owner == mcb::kDosOwner) {
      owner = "DOS";
      name = block.name;
      type = "system";
    } else if (!block.is_free()) {
      owner = HexWord(block.owner);
      name = block.name.empty() ? name_of(block.owner) : block.name;
      // A program's own block starts at its PSP, so owner and segment are equal.
      if (block.owner == block.segment) {
        // The owner's block is checked before its PSP is read, because that memory may no longer
        // hold one. The PSP then tells the environment from other data.
        type = "program";
      } else if (const auto psp_block = arena.BlockAt(block.owner);
                 psp_block && psp_block->owner == block.owner &&
                 PspView(machine_.memory(), block.owner).environment() == block.segment) {
        type = "environment";
      } else {
        type = "data";
      }
    }
    char line[128];
    std::snprintf(line, sizeof line, "  %s  %s  %9u  %-5s  %-8s  %s\r\n",
                  HexWord(block.segment).c_str(), HexWord(block.size).c_str(),
                  static_cast<unsigned>(block.size) * 16u, owner.c_str(), name.c_str(),
                  type.c_str());
    Print(line);
  }
  char summary[96];
  std::snprintf(summary, sizeof summary, "\r\n%9u bytes in the largest free block\r\n",
                static_cast<unsigned>(arena.LargestFree()) * 16u);
  Print(summary);
}

void Shell::RunCommand(std::string_view word, std::string_view tail,
                       std::optional<std::string>* chain) {
  auto target = Resolve(word);
  if (target.program != nullptr) {
    const auto result = dos_.Exec(*target.program, tail, target.program_path);
    // A program that did not start has no exit code, so errorlevel keeps its value.
    if (!result.started()) {
      Print("Program too big to fit in memory\r\n");
      return;
    }
    errorlevel_ = result.code;
    return;
  }
  if (target.batch) {
    // Inside a batch file the name is only handed back to RunBatch, which leaves the current file
    // for good. Running it here would nest one call per batch file.
    if (chain != nullptr) {
      *chain = std::move(*target.batch);
    } else {
      RunBatch(*target.batch);
    }
    return;
  }
  BadCommand();
}

// --- Batch files --------------------------------------------------------------------------

std::optional<std::vector<std::string>> Shell::LoadBatch(std::string_view dos_path) {
  const auto located = dos_.drives().Locate(dos_path);
  if (!located.ok() || located.kind != HostEntryKind::kFile) {
    BadCommand();
    return std::nullopt;
  }
  // A batch file that is there but will not open (no permission) is refused as DOS
  // refuses it; one that opens but fails while read is a read fault. Only a file
  // larger than the batch limit is too long.
  const auto opened = dos_.drives().Open(dos_path);
  if (!opened.ok()) {
    ++bad_commands_;
    Print(opened.error == DosError::kAccessDenied ? "Access denied\r\n" : "Batch file missing\r\n");
    return std::nullopt;
  }
  // One byte over the limit is enough to tell a file that is too long from one that just fits.
  std::vector<std::uint8_t> read(kMaxBatchBytes + 1);
  const auto got = opened.file.Read(read);
  if (!got) {
    ++bad_commands_;
    Print("Read fault reading batch file\r\n");
    return std::nullopt;
  }
  if (*got > kMaxBatchBytes) {
    ++bad_commands_;
    Print("Batch file too long\r\n");
    return std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>(read.data()), *got);
  // Text from the first Ctrl-Z on is dropped; without one, find gives npos and the whole text
  // stays.
  text = text.substr(0, text.find(kEndOfFile));
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tested before adding, so a file of exactly kMaxBatchLines lines passes. A newline at the
    // very end starts no further line: "A\r\nB\r\n" has two.
    if (lines.size() == kMaxBatchLines) {
      ++bad_commands_;
      Print("Batch file too long\r\n");
      return std::nullopt;
    }
    lines.emplace_back(line.substr(0, kMaxLineLength));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

int Shell::RunBatch(std::string_view dos_path) {
  std::string path(dos_path);
  // Counted across all chained files, with blank lines and labels included, so starting another
  // file does not reset the limit.
  std::size_t steps = 0;
  std::size_t chains = 0;
  while (true) {
    const auto lines = LoadBatch(path);
    if (!lines) return errorlevel_;
    std::optional<std::string> next;
    for (const auto& line : *lines) {
      if (++steps > kMaxBatchSteps) {
        Print("Batch stopped after " + std::to_string(kMaxBatchSteps) + " lines\r\n");
        return errorlevel_;
      }
      Execute(line, &next);
      // The lines left in this file are skipped once one of them has named another batch file.
      if (next) break;
    }
    if (!next) return errorlevel_;
    // A batch file that names itself on its first line uses one step per round, so this limit
    // bounds how many files are loaded.
    if (++chains > kMaxBatchChains) {
      Print("Batch stopped after " + std::to_string(kMaxBatchChains) + " chained batch files\r\n");
      return errorlevel_;
    }
    path = *next;
  }
}

}  // namespace demopack

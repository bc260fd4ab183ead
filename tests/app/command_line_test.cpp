#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <iostream>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_outputs.h"
#include "package/front_end_commands.h"
#include "package/tune.h"
#include "testing/scratch_folder.h"

namespace demopack::app {
namespace {

using Args = std::vector<std::string>;

std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Unwraps a parse that is expected to succeed. The checks are EXPECT because ASSERT cannot be used
// in a function that returns a value, so value_or supplies a default CommandLine and a failed
// parse is reported without throwing.
CommandLine Parsed(const Args& args) {
  const auto parsed = ParseCommandLine(args);
  EXPECT_TRUE(parsed.command.has_value()) << parsed.err;
  EXPECT_EQ(parsed.err, "");
  return parsed.command.value_or(CommandLine{});
}

TEST(CommandLine, OptionsAndCommandsMixInAnyOrder) {
  // Both lists are compared in the order given, and drives keep their raw L=DIR text because
  // parsing does not split it here.
  struct Case {
    Args args;
    std::vector<std::string> drives;
    std::vector<std::string> commands;
    bool headless;
  };
  // In the second row options stand between and after the commands, yet the drives come out as
  // E=a, F=b and the commands as RECFILL, HYPZOOM. The third row shows that spaces, plus signs and
  // backslashes inside one word survive untouched.
  const std::vector<Case> cases = {
      {{"run", "--headless", "--drive", "E=disk", "RECFILL"}, {"E=disk"}, {"RECFILL"}, true},
      {{"run", "RECFILL", "--drive", "E=a", "HYPZOOM", "--drive", "F=b", "--headless"},
       {"E=a", "F=b"},
       {"RECFILL", "HYPZOOM"},
       true},
      {{"run", "--drive", "E=my disk+1", "BRIO E:\\SONG.MOD"},
       {"E=my disk+1"},
       {"BRIO E:\\SONG.MOD"},
       false},
      // After --, everything is a command, even what looks like an option.
      {{"run", "--headless", "--", "--drive", "list"}, {}, {"--drive", "list"}, true},
      // Names of other commands are command lines inside run.
      {{"run", "list", "record"}, {}, {"list", "record"}, false},
  };
  for (const auto& c : cases) {
    const auto line = Parsed(c.args);
    EXPECT_EQ(line.kind, CommandKind::kRun);
    EXPECT_EQ(line.run.drives, c.drives) << c.args.back();
    EXPECT_EQ(line.run.commands, c.commands) << c.args.back();
    EXPECT_EQ(line.run.headless, c.headless) << c.args.back();
  }
}

TEST(CommandLine, RecordTakesTheRunOptions) {
  // Options after the commands still count as options, and a space or semicolon in the tune path
  // does not split it. The run options land in record.run, while the output is kept beside them in
  // record.output. The port stays the text "240" at this stage.
  const auto line =
      Parsed({"record", "out.mp4", "--drive", "E=disk", "BRIO E:\\SONG.MOD", "HYPZOOM",
              "--tune", "my song;v2", "--gus", "240"});
  EXPECT_EQ(line.kind, CommandKind::kRecord);
  EXPECT_EQ(line.record.output, "out.mp4");
  EXPECT_EQ(line.record.run.drives, std::vector<std::string>{"E=disk"});
  EXPECT_EQ(line.record.run.commands, (std::vector<std::string>{"BRIO E:\\SONG.MOD", "HYPZOOM"}));
  EXPECT_EQ(line.record.run.tune_path, "my song;v2");
  EXPECT_EQ(line.record.run.gus_port, "240");
  // Unlike the port, the frame is already a number after parsing.
  EXPECT_EQ(Parsed({"record", "z.png", "--frame", "350", "HYPZOOM"}).record.frame, 350u);
}

TEST(CommandLine, RecordTakesRatesClipsAndAManifest) {
  const Args args = {"record", "clip.mp4", "HYPZOOM", "--fps", "60", "--to", "12.5s",
                     "--from", "HYPZOOM", "--manifest", "--report", "left.txt"};
  const auto line = Parsed(args);
  EXPECT_EQ(line.record.fps, 60);
  EXPECT_EQ(line.record.from, "HYPZOOM");
  EXPECT_EQ(line.record.to, "12.5s");
  EXPECT_TRUE(line.record.manifest);
  EXPECT_EQ(line.record.report_path, "left.txt");
  EXPECT_EQ(line.record.run.commands, std::vector<std::string>{"HYPZOOM"});
  EXPECT_EQ(line.record.arguments, args);  // for the manifest, exactly as given
  const auto verify = Parsed({"verify", "clip.mp4.manifest.json"});
  EXPECT_EQ(verify.kind, CommandKind::kVerify);
  EXPECT_EQ(verify.in_path, "clip.mp4.manifest.json");
}

TEST(CommandLine, OtherCommands) {
  EXPECT_EQ(Parsed({"list"}).kind, CommandKind::kList);
  // Pack and unpack both take the source first and the destination second; pack's words are
  // checked here to land in in_path and out_path in that order.
  const auto pack = Parsed({"module", "pack", "image.bin", "MUSIC.INF"});
  EXPECT_EQ(pack.kind, CommandKind::kModulePack);
  EXPECT_EQ(pack.in_path, "image.bin");
  EXPECT_EQ(pack.out_path, "MUSIC.INF");
  EXPECT_EQ(Parsed({"module", "unpack", "MUSIC.INF", "x"}).kind, CommandKind::kModuleUnpack);
  // Export has a destination but no input, so its single word goes to out_path.
  const auto exported = Parsed({"drive", "export", "my disk"});
  EXPECT_EQ(exported.kind, CommandKind::kDriveExport);
  EXPECT_EQ(exported.out_path, "my disk");
}

TEST(CommandLine, UsageErrorsAreOneLineAndStatusTwo) {
  struct Case {
    Args args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, "demopack: which command? run, record, verify, list, module, drive (demopack --help shows them)"},
      {{"RUN"}, "demopack: unknown command RUN (the commands are run, record, verify, list, module, drive)"},
      {{"module"}, "demopack module: which command? pack, unpack (demopack module --help shows them)"},
      {{"module", "zip"}, "demopack module: unknown command zip (pack or unpack)"},
      {{"module", "unpack"}, "demopack module unpack: needs MUSIC.INF, the module file to unpack"},
      {{"module", "unpack", "MUSIC.INF"}, "demopack module unpack: needs OUT, the image file to write"},
      {{"module", "pack"}, "demopack module pack: needs IMAGE, the driver image file to pack"},
      {{"drive", "export"}, "demopack drive export: needs DIR, the folder to write drive C: into"},
      {{"list", "extra"}, "demopack list: unexpected argument extra"},
      {{"run", "--bogus"}, "demopack run: unknown option --bogus (demopack run --help lists the options)"},
      {{"run", "--drive"}, "demopack: --drive: needs a value, L=DIR"},
      {{"run", "--drive", "disk"},
       "demopack: --drive: a drive letter, \"=\" and a host folder (e.g. E=./disk), not \"disk\""},
      {{"run", "--drive", "E=a", "RECFILL", "--drive", "e=b"}, "demopack: --drive: drive E: is given twice"},
      {{"record", "x.mp4", "--drive", "D=a", "--drive", "D=a"}, "demopack: --drive: drive D: is given twice"},
      {{"run", "--volume", "101"}, "demopack: --volume: a volume in percent from 0 to 100, not \"101\""},
      {{"run", "--volume", "loud"}, "demopack: --volume: a volume in percent from 0 to 100, not \"loud\""},
      {{"run", "--gus", "300"},
       "demopack: --gus: a base port from 210 to 270 (hexadecimal, in steps of 10), not \"300\""},
      {{"run", "--keys", "F11"},
       "demopack: --keys: single characters or Enter, Esc, Backspace, Tab, Space, F1-F10, Up, "
       "Down, Left, Right, not \"F11\""},
      {{"run", "--start-at", "0"},
       "demopack: --start-at: a frame number (from 1), a time in seconds ending in s (12.5s) or a "
       "program's name, not \"0\""},
      {{"run", "--start-at", "1.5"},
       "demopack: --start-at: a frame number (from 1), a time in seconds ending in s (12.5s) or a "
       "program's name, not \"1.5\""},
      {{"record", "x.png", "--frame", "0"}, "demopack: --frame: a frame number from 1, not \"0\""},
      {{"record", "x.png", "--frame", "-3"}, "demopack: --frame: a frame number from 1, not \"-3\""},
      {{"record", "x.png", "--frame", "1e400"}, "demopack: --frame: a frame number from 1, not \"1e400\""},
      {{"record", "x.mp4", "--fps", "0"}, "demopack: --fps: a frame rate from 1 to 70, not \"0\""},
      {{"record", "x.mp4", "--fps", "120"}, "demopack: --fps: a frame rate from 1 to 70, not \"120\""},
      {{"record", "x.mp4", "--fps", "59.94"}, "demopack: --fps: a frame rate from 1 to 70, not \"59.94\""},
      {{"record", "x.mp4", "--jobs", "0"}, "demopack: --jobs: a number of stretches from 1 to 64, not \"0\""},
      {{"record", "x.webm", "--jobs", "65"}, "demopack: --jobs: a number of stretches from 1 to 64, not \"65\""},
      {{"record", "x.mp4", "--from"}, "demopack: --from: needs a value, POS"},
      {{"record", "x.webm", "--quality", "64"},
       "demopack: --quality: a quality from 0 (best) to 51 for H.264 (.mp4, .mkv), to 63 for VP9 "
       "(.webm), not \"64\""},
      {{"verify"}, "demopack verify: needs MANIFEST (the manifest, OUT.manifest.json (record --manifest))"},
      // An option before the command name: which commands take it, and where it goes.
      {{"--headless", "run"},
       "demopack: --headless is an option of run and goes after the command name: demopack run --headless ..."},
      {{"--tune", "song.mod", "run", "MEM"},
       "demopack: --tune is an option of run, record and verify and goes after the command name: demopack run --tune ..."},
      {{"--size=640x480", "record", "x.mp4"},
       "demopack: --size is an option of record and goes after the command name: demopack record --size ..."},
      {{"record", "x.mp4", "--headless"},
       "demopack record: unknown option --headless (an option of run; demopack record --help lists the options)"},
      {{"list", "--tune=x.mod"},
       "demopack list: unknown option --tune=x.mod (an option of run, record and verify; demopack list --help lists the "
       "options)"},
      {{"--bogus", "run"},
       "demopack: unknown option --bogus (options go after the command name; demopack --help lists the commands)"},
      // Control characters of an argument are shown as escapes: the message stays one line.
      {{"a\nb"}, "demopack: unknown command a\\nb (the commands are run, record, verify, list, module, drive)"},
      {{"run", "--volume", "1\n0\x1b[2J"},
       "demopack: --volume: a volume in percent from 0 to 100, not \"1\\n0\\x1B[2J\""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseCommandLine(c.args);
    EXPECT_FALSE(parsed.command.has_value()) << c.err;
    EXPECT_EQ(parsed.status, kUsageStatus) << c.err;
    EXPECT_EQ(parsed.err, c.err + "\n");
    EXPECT_EQ(parsed.out, "");
  }
}

// The options of `command` that take one value, with their type names, from its help:
// "  --tune FILE   ..." (an option that takes several ends in "...").
std::vector<std::pair<std::string, std::string>> SingleValueOptions(const Args& command) {
  Args help = command;
  help.push_back("--help");
  std::istringstream text(ParseCommandLine(help).out);
  std::vector<std::pair<std::string, std::string>> options;
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(line);
    std::string name, type, more;
    words >> name >> type >> more;
    if (name.rfind("--", 0) != 0 || type.empty() || type.find("  ") != std::string::npos) continue;
    if (line.find(name + " " + type) != 2 || more == "...") continue;
    options.emplace_back(name, type.substr(0, type.find(':')));
  }
  return options;
}

// Every option that takes one value, given twice: said as such, whichever the command.
TEST(CommandLine, AnOptionGivenTwiceIsSaidToBeGivenTwice) {
  const std::map<std::string, std::string> sample = {
      {"FILE", "x"},          {"FILE.cap", "x.cap"}, {"FILE.png", "x.png"}, {"FILE.wav", "x.wav"},
      {"FILE.txt", "x.txt"},
      {"LIST", "a"},          {"PORT", "220"},       {"PERCENT", "50"},     {"N", "1"},
      {"FRAME", "1"},         {"WxH", "640x480"},    {"Q", "10"},           {"FORMAT", "yuv420p"},
      {"POS", "1"}};
  std::set<std::string> seen;
  for (const Args& command : {Args{"run"}, Args{"record", "x.mp4"}}) {
    for (const auto& [option, type] : SingleValueOptions({command.front()})) {
      ASSERT_TRUE(sample.contains(type)) << "no sample value for " << option << " " << type;
      const std::string value = sample.at(type);
      seen.insert(option);
      const std::string says = "demopack: " + option + " is given twice; it takes one " + type + "\n";
      for (const Args& twice : {Args{option, value, "MEM", option, value},
                                Args{option + "=" + value, option, value}}) {
        Args args = command;
        args.insert(args.end(), twice.begin(), twice.end());
        const auto parsed = ParseCommandLine(args);
        EXPECT_EQ(parsed.status, kUsageStatus) << option;
        EXPECT_EQ(parsed.err, says);
      }
    }
  }
  // The help's lists were read: every kind of single-value option is among them.
  for (const char* option : {"--tune", "--volume", "--wav", "--size", "--from", "--pixel-format"}) {
    EXPECT_TRUE(seen.contains(option)) << option;
  }
}

TEST(CommandLine, HelpAndVersionNameTheProgram) {
  const auto version = ParseCommandLine({"--version"});
  EXPECT_FALSE(version.command.has_value());
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(version.out.rfind("demopack ", 0), 0u) << version.out;

  for (const Args& args : {Args{"--help"}, Args{"run", "--help"}, Args{"record", "-h"},
                           Args{"module", "unpack", "--help"}, Args{"drive", "export", "--help"}}) {
    const auto help = ParseCommandLine(args);
    EXPECT_FALSE(help.command.has_value());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    std::string usage = "Usage: demopack";
    // Builds the expected usage line from the words that are not options: module, unpack, --help
    // gives "Usage: demopack module unpack". The space added in the search below makes sure the
    // last word is complete.
    for (const auto& a : args) {
      if (a[0] != '-') usage += " " + a;
    }
    EXPECT_NE(help.out.find(usage + " "), std::string::npos) << help.out;
  }
}

// Every front-end command's keys, as the table gives them, in the window's help and
// in docs/frontend.md's table of keys ("| <keys> | <window> | <page> |").
TEST(CommandLine, TheWindowKeysOfHelpAndDocumentsComeFromTheCommandTable) {
  const auto help = ParseCommandLine({"run", "--help"}).out;
  std::ifstream in(std::string(DEMOPACK_SOURCE_DIR) + "/docs/frontend.md");
  // Stops here if the document cannot be opened; otherwise the empty text would fail once per
  // command and hide the cause.
  ASSERT_TRUE(in) << "docs/frontend.md";
  const std::string docs{std::istreambuf_iterator<char>(in), {}};
  for (const auto& entry : package::FrontEndCommands()) {
    const auto keys = package::KeyList(entry, package::FrontEnd::kWindow);
    SCOPED_TRACE(std::string(entry.id));
    // The newline and two spaces tie the match to the start of a help line, and the trailing space
    // keeps a key such as F1 from matching a line that begins with F10.
    const auto line = help.find("\n  " + keys + " ");
    ASSERT_NE(line, std::string::npos) << help;
    // The match begins on a newline, so the search for the line's end starts one character later;
    // from the same place it would find that newline again and leave an empty line to search.
    const auto end = help.find('\n', line + 1);
    EXPECT_NE(help.substr(line, end - line).find(entry.action), std::string::npos) << help;
    EXPECT_NE(docs.find("\n| " + keys + " | "), std::string::npos)
        << "docs/frontend.md lacks " << keys;
  }
}

}  // namespace
}  // namespace demopack::app

namespace demopack::app {
namespace {

// Status 2 is a usage error and nothing else: what fails inside a command is status 1,
// with one line saying why.
TEST(CommandLine, OnlyUsageErrorsEndWithStatusTwo) {
  test::ScratchFolder folder;
  const auto big = folder.File("big.bin");
  std::ofstream(big, std::ios::binary) << std::string(70000, 'x');  // larger than any image
  const auto file = folder.File("a file");
  std::ofstream(file) << "x";
  struct Case {
    Args args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"run", "--headless", "NOSUCHPROG"}, kUsageStatus, "no program or batch file named \"NOSUCHPROG\""},
      {{"run", "--headless", "C:\\NONE.BAT"}, kUsageStatus, "no batch file C:\\NONE.BAT"},
      {{"run", "--headless", "ECHO \u65E5\u672C"}, kUsageStatus,
       "demopack: the command line \"ECHO \u65E5\u672C\" has \"\u65E5\" (U+65E5), a character code page 437 "
       "does not have"},
      {{"record", "x.png", "ECHO caf\xE9"}, kUsageStatus, "\"ECHO caf\\xE9\" is not UTF-8 text (byte 9)"},
      {{"run", "--headless", "--drive", "E=" + file.string(), "MEM"}, kUsageStatus, "is not a folder"},
      {{"module", "pack", big.string(), folder.File("out.inf").string()}, kFailedStatus,
       "demopack: module pack: driver image is larger than 65535 bytes"},
      {{"module", "unpack", file.string(), folder.File("out.bin").string()}, kFailedStatus,
       "demopack: module unpack: " + file.string() +
           " is not a module file: module file is shorter than its header and stream"},
      // Files that are not there, or not files, are said as --tune's are: usage errors.
      {{"module", "pack", folder.File("none.bin").string(), folder.File("out.inf").string()}, kUsageStatus,
       "demopack: module pack: no such file " + folder.File("none.bin").string() + "\n"},
      {{"module", "unpack", folder.path().string(), folder.File("out.bin").string()}, kUsageStatus,
       "demopack: module unpack: " + folder.path().string() + " is a folder, not a module file\n"},
      {{"module", "unpack", file.string(), folder.File("no/out.bin").string()}, kUsageStatus,
       "demopack: module unpack: no folder " + folder.File("no").string() + " for " +
           folder.File("no/out.bin").string() + "\n"},
      {{"drive", "export", (file / "inside").string()}, kFailedStatus, "demopack: "},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(RunCommandLineReporting(Parsed(c.args), err), c.status) << c.args.back() << ": " << err.str();
    const std::string said = err.str();
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

// Each run output takes a name of its own kind, in any case, and never "-": standard
// output carries what the programs print. Refused before the run by `run` and `record`
// alike, in one line, status 2.
TEST(CommandLine, RunOutputsTakeNamesOfTheirOwnKind) {
  test::ScratchFolder folder;
  for (const auto& output : RunOutputs()) {
    const std::string option = output.option;
    const std::string wrong = folder.File("out.mp3").string();
    const std::string upper = folder.File("OUT" + Upper(output.extension)).string();
    const std::vector<std::pair<std::string, std::string>> refused = {
        {wrong, "demopack: " + option + ": " + wrong + ": the name must end in " + output.extension},
        {folder.File("out").string(),
         "demopack: " + option + ": " + folder.File("out").string() + ": the name must end in " +
             output.extension},
        {"-", "demopack: " + option + ": - (standard output) carries what the programs print; name "
              "a file ending in " + output.extension}};
    for (const Args& command : {Args{"run", "--headless"}, Args{"record", folder.File("r.png").string()}}) {
      for (const auto& [path, says] : refused) {
        Args args = command;
        args.insert(args.end(), {option, path, "REM"});
        std::ostringstream err;
        EXPECT_EQ(RunCommandLineReporting(Parsed(args), err), kUsageStatus) << option << " " << path;
        EXPECT_EQ(err.str(), says + "\n");
        EXPECT_FALSE(std::filesystem::exists(path));
      }
    }
    std::ostringstream err;
    EXPECT_EQ(RunCommandLineReporting(Parsed({"run", "--headless", option, upper, "REM"}), err), 0)
        << option << ": " << err.str();
    EXPECT_TRUE(std::filesystem::exists(upper)) << option;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.File("r.png")));
}

// Without a display, a refused `run` says only why it is refused: the usage checks come
// before the word that the run goes on headless (or, with --window, ends with status 4).
TEST(CommandLine, ARefusedRunWithoutADisplaySaysOnlyWhy) {
  struct SavedVariable {
    std::string name;
    std::optional<std::string> value;
    explicit SavedVariable(std::string n) : name(std::move(n)) {
      if (const char* v = std::getenv(name.c_str())) value = v;
      ::unsetenv(name.c_str());
    }
    ~SavedVariable() {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
    }
  };
  const SavedVariable display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEODRIVER");
  test::ScratchFolder folder;
  const std::string missing = folder.File("none.mod").string();
  struct Case {
    Args args;
    int status;
    std::string says;  // the whole of standard error
  };
  const std::vector<Case> cases = {
      {{"run", "NOSUCHPROG"}, kUsageStatus,
       "demopack: no program or batch file named \"NOSUCHPROG\" (demopack list shows the programs)\n"},
      {{"run", "--window", "NOSUCHPROG"}, kUsageStatus,
       "demopack: no program or batch file named \"NOSUCHPROG\" (demopack list shows the programs)\n"},
      {{"run", "--tune", missing, "REM"}, kUsageStatus, "demopack: --tune: no such file " + missing + "\n"},
      {{"run", "--window", "REM"}, kNoDisplayStatus, "demopack: no display found\n"},
      {{"run", "REM"}, 0, "demopack: no display found, running headless\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream said;
    std::streambuf* const before = std::cerr.rdbuf(said.rdbuf());
    const int status = RunCommandLineReporting(Parsed(c.args), std::cerr);
    std::cerr.rdbuf(before);
    EXPECT_EQ(status, c.status) << c.args.back();
    EXPECT_EQ(said.str(), c.says);
  }
}

// A module command replaces a file that is there only with --force, as every output.
TEST(CommandLine, ModuleOutputsReplaceAFileOnlyWithForce) {
  test::ScratchFolder folder;
  const auto image = folder.File("image.bin");
  std::ofstream(image, std::ios::binary) << std::string(100, 'x');
  const auto module = folder.File("packed.inf");
  {
    std::ostringstream err;
    ASSERT_EQ(RunCommandLineReporting(Parsed({"module", "pack", image.string(), module.string()}), err), 0)
        << err.str();
  }
  const auto old = folder.File("old.out");
  for (const auto& [command, in] : std::vector<std::pair<std::string, std::string>>{
           {"pack", image.string()}, {"unpack", module.string()}}) {
    std::ofstream(old, std::ios::binary | std::ios::trunc) << "an earlier file";
    std::ostringstream err;
    EXPECT_EQ(RunCommandLineReporting(Parsed({"module", command, in, old.string()}), err), kUsageStatus);
    EXPECT_EQ(err.str(), "demopack: module " + command + ": " + old.string() +
                             " is already there (--force replaces it)\n");
    std::ifstream kept(old, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an earlier file") << command;
    std::ostringstream forced;
    EXPECT_EQ(RunCommandLineReporting(Parsed({"module", command, "--force", in, old.string()}), forced), 0)
        << forced.str();
    EXPECT_EQ(std::filesystem::file_size(old), command == "unpack" ? 100u : std::filesystem::file_size(module))
        << command;
  }
}

// A module command writes a file: an output that is a FIFO (which would hold the
// command until someone reads it) or a device is refused before anything is read.
TEST(CommandLine, ModuleOutputsThatAreNoFilesAreRefused) {
  test::ScratchFolder folder;
  const auto image = folder.File("image.bin");
  std::ofstream(image, std::ios::binary) << std::string(100, 'x');
  const auto fifo = folder.File("fifo");
  // Without the pipe the path would be a name not yet taken, and the commands would be free to
  // create a file there.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The image is 100 x characters, no valid module, yet unpack must complain about its output,
  // which shows that the output is checked first.
  for (const auto& [command, out] : std::vector<std::pair<std::string, std::string>>{
           {"pack", fifo.string()}, {"unpack", fifo.string()}, {"pack", "/dev/null"},
           {"unpack", "/dev/zero"}}) {
    std::ostringstream err;
    EXPECT_EQ(RunCommandLineReporting(Parsed({"module", command, image.string(), out}), err),
              kUsageStatus);
    EXPECT_EQ(err.str(), "demopack: module " + command + ": " + out +
                             " is a pipe or a device, not a file to write\n");
  }
}

// A tune is refused for what is wrong with it: its size, before anything else, or not
// being a module.
TEST(CommandLine, TuneRefusalsSayWhatIsWrong) {
  test::ScratchFolder folder;
  std::ifstream in(DEMOPACK_BINARY_DIR "/generated/content/DEMO.MOD", std::ios::binary);
  const std::vector<std::uint8_t> tune{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(tune.empty());
  // 16u << 20 is 16,777,216 bytes, or 16 MiB. The limit itself is allowed: the checks below accept
  // kLimit and refuse kLimit + 1.
  constexpr std::size_t kLimit = 16u << 20;
  // The oversized tune is the real one followed by zero bytes, one byte past the limit, so it
  // starts as a genuine module and its size is what gets it refused.
  auto padded = tune;
  padded.resize(kLimit + 1);
  const auto large = folder.File("large.mod");
  std::ofstream(large, std::ios::binary)
      .write(reinterpret_cast<const char*>(padded.data()), static_cast<std::streamsize>(padded.size()));
  const auto text = folder.File("notes.txt");
  std::ofstream(text) << "only words\n";

  // TuneRefusal looks at the bytes, while TuneSizeRefusal needs only a length, so a size can be
  // judged before the content is loaded. Both put the given name into the message as it stands,
  // and nullopt means no objection.
  EXPECT_EQ(package::TuneRefusal(padded, "large.mod"), "large.mod is too large (at most 16 MiB)");
  EXPECT_EQ(package::TuneSizeRefusal(kLimit + 1, "X.MOD"), "X.MOD is too large (at most 16 MiB)");
  EXPECT_EQ(package::TuneSizeRefusal(kLimit, "X.MOD"), std::nullopt);
  EXPECT_EQ(package::TuneRefusal(tune, "DEMO.MOD"), std::nullopt);
  struct Case {
    std::filesystem::path file;
    std::string says;
  };
  // The same refusals seen through a whole run: the message names the host path the user typed,
  // behind the option's name, and the status is that of a usage error.
  for (const Case& c : {Case{large, large.string() + " is too large (at most 16 MiB)"},
                        Case{text, text.string() + " is not a tracker module"}}) {
    std::ostringstream err;
    EXPECT_EQ(RunCommandLineReporting(
                  Parsed({"run", "--headless", "--tune", c.file.string(), "MEM"}), err),
              kUsageStatus);
    EXPECT_EQ(err.str(), "demopack: --tune: " + c.says + "\n");
  }
}

// A path typed as "~/..." in quotes reaches the command as it is; where it leads
// nowhere (no "~" in the current folder) the refusal says the shell did not expand it
// and how to write it, for every option and argument that names a host path.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path before_;
};

TEST(CommandLine, AQuotedTildeThatLeadsNowhereIsSaidAsSuch) {
  test::ScratchFolder folder;
  const InFolder in(folder.path());
  std::ofstream("image.bin", std::ios::binary) << std::string(100, 'x');
  const std::string hint = ": there is no folder \"~\" here; the shell did not expand ~ (it does not inside quotes): write ";
  struct Case {
    Args args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"run", "--headless", "--tune", "~/mods/my song.xm"}, "--tune: ~/mods/my song.xm" + hint + "\"$HOME/mods/my song.xm\""},
      {{"run", "--headless", "--drive", "E=~/disk", "MEM"}, "--drive: E=~/disk" + hint + "\"E=$HOME/disk\""},
      {{"run", "--headless", "--wav", "~/a.wav", "MEM"}, "--wav: ~/a.wav" + hint + "\"$HOME/a.wav\""},
      {{"run", "--headless", "--capture", "~", "MEM"}, "--capture: ~" + hint + "\"$HOME\""},
      {{"run", "--headless", "--screenshot", "~/s.png", "MEM"}, "--screenshot: ~/s.png" + hint + "\"$HOME/s.png\""},
      {{"record", "~/demo.mp4"}, "record: ~/demo.mp4" + hint + "\"$HOME/demo.mp4\""},
      {{"record", "x.png", "--tune", "~/t.mod"}, "--tune: ~/t.mod" + hint + "\"$HOME/t.mod\""},
      {{"module", "pack", "~/image.bin", "out.inf"}, "module pack: ~/image.bin" + hint + "\"$HOME/image.bin\""},
      {{"module", "unpack", "image.bin", "~/out.bin"}, "module unpack: ~/out.bin" + hint + "\"$HOME/out.bin\""},
      {{"drive", "export", "~/mydisk"}, "drive export: ~/mydisk" + hint + "\"$HOME/mydisk\""},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(RunCommandLineReporting(Parsed(c.args), err), kUsageStatus) << c.err;
    EXPECT_EQ(err.str(), "demopack: " + c.err + "\n");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1)
      << "nothing was made (no folder named ~ above all)";

  // A folder that is called ~ is the user's own: used as it is, never expanded.
  std::filesystem::create_directory("~");
  std::ostringstream err;
  EXPECT_EQ(RunCommandLineReporting(Parsed({"run", "--headless", "--tune", "~/none.mod"}), err), kUsageStatus);
  EXPECT_EQ(err.str(), "demopack: --tune: no such file ~/none.mod\n");
  std::ostringstream exported;
  EXPECT_EQ(RunCommandLineReporting(Parsed({"drive", "export", "~/mydisk"}), exported), 0) << exported.str();
  EXPECT_TRUE(std::filesystem::exists("~/mydisk/DEMO.BAT"));
}

}  // namespace
}  // namespace demopack::app

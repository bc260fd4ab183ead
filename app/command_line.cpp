/*
 * Turns the program's arguments into a CommandLine value and carries that value out, as two
 * separate steps. ParseCommandLine first looks for two mistakes it can word better than CLI11,
 * then lets CLI11 fill the CommandLine held by a Commands object, checks what CLI11 cannot, and
 * sets the command's kind. Whatever it refuses comes back as status and text, without anything
 * having run. RunCommandLine then switches on the kind, and RunCommandLineReporting wraps it to
 * turn exceptions into one line and an exit status. FinishStandardOutput belongs after the
 * command, because a failed write to standard output may show only when the buffers are flushed.
 */
#include "app/command_line.h"

#include "app/usage_error.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>

#include "package/programs.h"
#include "brio/module_file.h"
#include "machine/machine.h"
#include "machine/keyboard_layout.h"
#include "package/front_end_commands.h"
#include "package/run_account.h"
#include "app/home_paths.h"
#include "app/interrupt_watch.h"
#include "app/verify_command.h"
#include "version/version.h"
#include "app/output_paths.h"
#include "app/run_outputs.h"
#include "app/terminal_text.h"
#include "host/output_file.h"

namespace demopack::app {

namespace {

// A message as one line of a terminal: the control characters an argument can carry
// into it (a line break, ESC, ...) are shown as escapes, so the message stays one line
// and cannot steer the terminal.
std::string OnOneLine(std::string_view message) {
  std::string line;
  line.reserve(message.size());
  for (const char c : message) {
    // Without the cast, a plain char may be signed, and bytes from 0x80 up would compare as less
    // than 0x20. As it is they pass unchanged, so UTF-8 text in a path stays readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      // Two hexadecimal digits, high half first: ESC is 0x1B, so 0x1B >> 4 is 1 and 0x1B & 0xF is
      // 11, which gives \x1B.
      static constexpr char kHex[] = "0123456789ABCDEF";
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    }
  }
  return line;
}

// Shown when a command is unknown. It has to name the same commands as kRoot in UnknownCommand and
// the subcommands that Commands registers; nothing ties the three together.
constexpr const char* kCommands = "run, record, verify, list, module, drive";

// A check that runs one of the session's parsers and gives its message on failure.
template <typename Parse>
CLI::Validator ParsedBy(Parse parse) {
  // A CLI11 validator accepts a value by returning an empty string and refuses it by returning the
  // reason. What `parse` returns is dropped: here it matters only whether it throws.
  return CLI::Validator(
      [parse](std::string& value) -> std::string {
        try {
          parse(value);
          return {};
        } catch (const std::exception& e) {
          // CLI11 names the option itself.
          const std::string message = e.what();
          // Cuts a leading option name so that it is not said twice. In "--gus: bad port" the ": "
          // is found at 5, and the text from 7 on, "bad port", is returned. A message that does
          // not start with "--" is kept whole, even if it has a colon.
          const auto named = message.find(": ");
          return message.rfind("--", 0) == 0 && named != std::string::npos
                     ? message.substr(named + 2)
                     : message;
        }
      },
      std::string());
}

// Refuses a --drive value from which DriveLetterOf gets no letter. CheckChosen dereferences that
// letter without testing it again, so --drive must keep this check.
CLI::Validator DriveOption() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (DriveLetterOf(value)) return {};
        return "a drive letter, \"=\" and a host folder (e.g. E=./disk), not \"" + value + "\"";
      },
      std::string());
}

// CLI11 keeps references to the fields bound here and writes to them while parsing, so `options`
// must stay at its address until the parse is over.
void AddRunOptions(CLI::App& run, RunOptions& options) {
  // RunOutputs is a table whose `path` is a pointer to a member of RunOptions. PathArgumentsOf
  // walks the same table, so an output added there gets both its option and its check for an
  // unexpanded ~.
  for (const auto& output : RunOutputs()) {
    run.add_option(output.option, options.*output.path, output.help)->type_name(output.type_name);
  }
  // The option fills a list, and CLI11 would by default let one --drive take several values in a
  // row. With allow_extra_args(false) it takes one, so in `--drive E=./disk RECFILL` the word
  // RECFILL is left to be a command. More drives come from repeating the option.
  run.add_option("--drive", options.drives,
                 "Mount a host folder as a DOS drive, e.g. E=./disk; once per drive "
                 "(C= replaces the package's own drive C:)")
      ->type_name("L=DIR")
      ->allow_extra_args(false)
      ->check(DriveOption());
  run.add_option("--keys", options.keys,
                 "Keys for programs that wait for one, in order (comma-separated): single "
                 "characters (A is Shift+A) or " + keyboard::KeyNamesText() +
                 ". When they run out, a wait ends as if Enter were pressed")
      ->type_name("LIST")
      ->check(ParsedBy([](const std::string& v) { ParseKeyList(v); }));
  run.add_option("--input", options.input_path,
                 "Replay an input log (as --input-log writes it): its keys, skips and quit "
                 "reach the machine at their frames, so the run is the run that was logged")
      ->type_name("FILE");
  run.add_flag("--force", options.force,
               "Replace output files that are already there (without it they are refused)");
  run.add_option("--tune", options.tune_path,
                 "Play your own tracker module (MOD, S3M, XM, IT, ..., at most 16 MiB): with "
                 "the package, or under the commands given; BRIO sees it as D:\\TUNE.MOD")
      ->type_name("FILE");
  run.add_option("--gus", options.gus_port,
                 "Base port of the Gravis Ultrasound card, 210 to 270 hexadecimal in steps of "
                 "10 (default 220); the package's ORPHEA setting follows it")
      ->type_name("PORT")
      ->check(ParsedBy([](const std::string& v) { ParseCardPort(v); }));
  run.add_flag("--no-gus", options.no_gus, "A machine without a sound card");
  // A name without dashes makes this a positional argument, which gathers the words no option
  // took. It is not marked required, since an empty list has a meaning of its own.
  run.add_option(
         "commands", options.commands,
         "Programs or command lines to run one after another, e.g. RECFILL "
         "\"BRIO C:\\TUNES\\DEMO.MOD\" or .BAT files on a drive; without any, the package's "
         "DEMO.BAT runs. Options may come before, between or after them; after -- "
         "everything is a command")
      ->type_name("COMMAND");
}

// Options of `demopack run` alone: how the machine is shown and heard.
void AddWindowOptions(CLI::App& run, RunOptions& options) {
  run.add_flag("--headless", options.headless,
               "Run without a window, on virtual time, as fast as the host allows");
  run.add_flag("--realtime", options.realtime,
               "With --headless: play in real time, with sound through the audio device (the run itself is the headless one)");
  run.add_flag("--mute", options.mute, "Start with the sound muted (M in the window unmutes it)");
  run.add_option("--volume", options.volume, "Sound volume in percent (0-100, default 100)")
      ->type_name("PERCENT")
      ->check(WholeNumber(0, 100, "a volume in percent from 0 to 100"));
  run.add_flag("--fullscreen", options.fullscreen,
               "Start the window in full screen (F11 or Alt+Enter toggles it)");
  run.add_option("--scale", options.scale, "Open the window at N times 320x240 (default 3: 960x720)")
      ->type_name("N")
      ->check(WholeNumber(1, 12, "a window scale from 1 to 12"));
  run.add_flag("--integer-scaling", options.integer_scaling,
               "Give every machine pixel the same whole number of host pixels (crisp "
               "pixels at any window size, with black borders)");
  run.add_flag("--keep-open", options.keep_open,
               "Leave the last picture in the window after the run until it is closed");
  // Checked by a function of its own and not through ParsedBy, because ParseRunPosition reports
  // bad text by an empty result instead of by throwing. An empty string from the check means the
  // text is accepted.
  run.add_option("--start-at", options.start_at,
                 "Go quietly (no sound, no picture, as fast as the host allows) to a frame "
                 "number as `record --frame` counts them, a time in seconds ending in s "
                 "(12.5s: the frame shown then) or a program's name (its first frame, as "
                 "`record --from` has it), then run on from there in real time with sound, "
                 "in the window or headless")
      ->type_name("POS")
      ->check([](const std::string& text) -> std::string {
        if (package::ParseRunPosition(text)) return "";
        return std::string(package::kRunPositionForms) + ", not \"" + text + "\"";
      });
  run.add_flag("--window", options.window_only,
               "Run in a window or not at all: without a usable display, exit with "
               "status 4 instead of running headless");
}

// Trims the end only. The cast in the loop is needed because std::isspace is undefined for a
// negative char other than EOF.
std::string Trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The innermost command the arguments chose, for naming it in messages.
const CLI::App* ChosenCommand(const CLI::App& app) {
  const CLI::App* at = &app;
  for (;;) {
    // Called without a filter, get_subcommands gives the subcommands that were parsed; with an
    // empty filter, `get_subcommands({})` as used elsewhere here, it gives the declared ones. The
    // two must not be swapped. The loop goes down until a level has no parsed subcommand, and
    // returns the root itself when none was chosen.
    const auto chosen = at->get_subcommands();
    if (chosen.empty()) return at;
    at = chosen.front();
  }
}

// Walks from the command up to the root and puts each parent's name in front, so for `pack` the
// result is "demopack module pack".
std::string CommandName(const CLI::App& app) {
  std::string name;
  for (const CLI::App* at = &app; at != nullptr; at = at->get_parent()) {
    name = name.empty() ? at->get_name() : at->get_name() + " " + name;
  }
  return name;
}

// The commands below `root` that take the option `name` ("run", "record"), in the
// order of the help.
std::vector<std::string> CommandsTaking(const CLI::App& root, const std::string& name) {
  std::vector<std::string> takers;
  std::vector<const CLI::App*> todo = {&root};
  for (std::size_t next = 0; next < todo.size(); ++next) {
    for (const CLI::App* sub : todo[next]->get_subcommands({})) {
      const CLI::Option* option = sub->get_option_no_throw(name);
      // Options with a positional name are passed over, since the messages built from this list
      // are about options written with dashes.
      if (option != nullptr && !option->get_positional()) {
        // Drops the root's name from the front, so "demopack module pack" becomes "module pack".
        // This relies on the name that Commands gives the root with app.name; a different name
        // there needs the same change here.
        takers.push_back(CommandName(*sub).substr(std::string("demopack ").size()));
      }
      todo.push_back(sub);
    }
  }
  return takers;
}

// "run", "run and record", "a, b and c".
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes in front of a name: none before the first, " and " before the last, ", "
    // before the others. An empty list gives an empty string.
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

// How many times `option` is among the arguments (as --name VALUE or --name=VALUE),
// before any "--".
int TimesGiven(const CLI::Option& option, const std::vector<std::string>& args) {
  int times = 0;
  for (const auto& arg : args) {
    if (arg == "--") break;
    // The part before "=" is compared, so "--gus=240" counts as --gus. Without an "=", find gives
    // npos and substr keeps the whole argument.
    if (arg.rfind("--", 0) == 0 && option.check_name(arg.substr(0, arg.find('=')))) ++times;
  }
  return times;
}

// One line for a parse error, naming the option and what it takes.
std::string DescribeError(const CLI::App& app, const CLI::ParseError& error,
                          const std::vector<std::string>& args) {
  // Picks the wording by the kind of error: something required is absent, an argument is left
  // over, or an option has the wrong number of values. Other errors, and mismatches for which no
  // option is found, fall through to the last line with CLI11's own text.
  const CLI::App& chosen = *ChosenCommand(app);
  const std::string what = Trim(error.what());
  const std::string where = CommandName(chosen);
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    // Names the first required option that got no value: a bare `demopack verify` is answered with
    // "demopack verify: needs MANIFEST (...)", built from the option's type name and description.
    for (const CLI::Option* option : chosen.get_options()) {
      if (option->get_required() && option->count() == 0) {
        return where + ": needs " + option->get_type_name() + " (" + option->get_description() +
               ")";
      }
    }
    // With no required option open, what is absent is a subcommand. A bare `demopack module` is
    // answered with "demopack module: which command? pack, unpack (...)".
    if (!chosen.get_subcommands({}).empty()) {
      std::string names;
      for (const CLI::App* sub : chosen.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
      }
      return where + ": which command? " + names + " (" + where + " --help shows them)";
    }
    return where + ": " + what;
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // The arguments themselves follow the first ": " of CLI11's sentence. If there is no such
    // colon, the whole text is used.
    const auto colon = what.find(": ");
    const std::string extra = colon == std::string::npos ? what : what.substr(colon + 2);
    if (!extra.empty() && extra[0] == '-') {
      // An option of another command: which one.
      const CLI::App* root = &chosen;
      while (root->get_parent() != nullptr) root = root->get_parent();
      // The search starts at the root so that it covers sibling commands as well. For `demopack
      // list --volume=50` it looks up --volume, and the message can then say which command does
      // take it.
      const auto takers = CommandsTaking(*root, extra.substr(0, extra.find('=')));
      const std::string others = takers.empty() ? "" : "an option of " + Listed(takers) + "; ";
      return where + ": unknown option " + extra + " (" + others + where +
             " --help lists the options)";
    }
    return where + ": unexpected argument " + extra;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // The option's name is expected before the first colon. Without a colon substr keeps the whole
    // text, which matches no option, and the error is reported unchanged at the end.
    const auto colon = what.find(':');
    const std::string name = what.substr(0, colon);
    for (const CLI::Option* option : chosen.get_options()) {
      if (option->check_name(name)) {
        if (option->get_type_size() == 0) return "demopack: " + name + " takes no value";
        // A repeated option and one without its value arrive as the same kind of error, so the
        // arguments are counted again to tell them apart. `--gus 210 --gus 220` counts 2 and gives
        // "--gus is given twice; it takes one PORT".
        if (TimesGiven(*option, args) > 1) {
          // CLI11 can append a validator's description to the type name after a colon; only the
          // part before it is shown.
          const std::string type = option->get_type_name();
          return "demopack: " + name + " is given twice; it takes one " + type.substr(0, type.find(':'));
        }
        return "demopack: " + name + ": needs a value, " + option->get_type_name();
      }
    }
  }
  return "demopack: " + what;
}

// The parser together with the storage it fills. The options in `app` refer to fields of `line`,
// so an object of this type must not be copied or moved before parsing is done. The pointers are
// to subcommands that `app` owns, and one that is dereferenced in a condition tells whether that
// subcommand was on the command line.
struct Commands {
  CLI::App app{"demopack: a 1990s demo package on its own simulated DOS PC with a VGA card "
               "and a Gravis Ultrasound"};
  CommandLine line;
  CLI::App* run = nullptr;
  CLI::App* record = nullptr;
  CLI::App* verify = nullptr;
  CLI::App* list = nullptr;
  CLI::App* module = nullptr;
  CLI::App* pack = nullptr;
  CLI::App* unpack = nullptr;
  CLI::App* drive = nullptr;
  CLI::App* drive_export = nullptr;

  Commands() {
    app.name("demopack");
    // Exactly one command is required, and `module` and `drive` ask the same of their own
    // subcommands. This is what lets several commands share `in_path`, `out_path` and `force` in
    // `line` without overwriting each other's values.
    app.require_subcommand(1);
    // The two literals are joined by the compiler, so DEMOPACK_VERSION has to be a string literal
    // and not a number or a variable.
    app.set_version_flag("--version", "demopack " DEMOPACK_VERSION);
    app.footer(
        "Every command has --help. Exit status: 0 success, 1 a failed run, 2 a usage "
        "error,\n4 no display for run --window, 130 interrupted; run and record "
        "otherwise end with\nthe last program's return code.");

    run = app.add_subcommand("run", "Run programs on the machine, as a batch file would");
    // CLI11 lists options in the order they were added, so the help of `run` shows the window
    // options before the common ones.
    AddWindowOptions(*run, line.run);
    AddRunOptions(*run, line.run);
    run->footer(
        "Without --headless the machine is shown in a window with sound; without a display\n"
        "it runs headless. Keys in the window:\n" +
        package::WindowKeysHelp() +
        "Other keys go to the machine. Ctrl+C in the terminal ends any run cleanly, its\n"
        "outputs written (status 130).\n\n"
        "Examples:\n"
        "  demopack run                        the package: DEMO.BAT from the built-in drive C:\n"
        "  demopack run --tune ~/mods/song.xm  the package with your own tune\n"
        "  demopack run --tune song.mod --headless --wav song.wav LOGOSHOW \"HOLD 30\"\n"
        "  demopack run --headless --capture shows.cap RECFILL GLOWTYPE LOGOSHOW\n"
        "  demopack run --headless \"SET ORPHEA=2511100,C:\\SOUND\" \"BRIO C:\\TUNES\\DEMO.MOD\" "
        "MEM\n"
        "  demopack run --drive E=./disk E:\\MINE.BAT\n"
        "The exit status is the last program's return code (130 after Ctrl+C).");

    // AddRunOptions is handed over as a function, so the options that recording shares with `run`
    // can be defined in one place. The values go into line.record, separate from line.run.
    record = AddRecordCommand(app, line.record, AddRunOptions);

    verify = app.add_subcommand(
        "verify", "MANIFEST: run a recording's manifest again and check every frame and sample");
    verify->add_option("manifest", line.in_path, "the manifest, OUT.manifest.json (record --manifest)")
        ->required()
        ->type_name("MANIFEST");
    verify->add_option("--tune", line.verify.tune,
                       "The tune the recording played, when it is not in the manifest's folder")
        ->type_name("FILE");
    verify->add_option("--drive", line.verify.drives,
                       "A drive the recording mounted, when its folder is not in the manifest's "
                       "folder (repeat for more drives)")
        ->type_name("L=DIR");
    verify->footer(
        "Checks the inputs the manifest names (the tune, the drives' files), runs the same\n"
        "command headless on virtual time and compares every frame and the sound with\n"
        "their hashes, then the recorded file beside the manifest: its SHA-256, and its\n"
        "container, codecs, size, pixel format and frame rate against the command's options.\n"
        "A manifest may come from anyone: verify reads only regular files, and only those in\n"
        "the manifest's own folder unless you name them with --tune or --drive; it runs only\n"
        "a recording's own options, no longer than the manifest says, and writes nothing.\n"
        "Exit status 0 and one line when all match; 1 and the first difference otherwise.\n\n"
        "Example:\n  demopack record demo.mp4 --manifest && demopack verify demo.mp4.manifest.json\n"
        "  demopack verify shared/demo.mp4.manifest.json --tune ~/mods/song.mod");

    list = app.add_subcommand("list", "List the programs installed on the machine");

    module = app.add_subcommand(
        "module", "Pack a sound driver image into a module file (MUSIC.INF) or unpack one");
    module->require_subcommand(1);
    pack = module->add_subcommand("pack", "IMAGE OUT: compress a driver image into a module");
    // Not marked required, unlike the manifest of `verify`: CheckChosen refuses an empty path
    // instead, in its own words. The same holds for the other paths of `module` and for the folder
    // of `drive export`.
    pack->add_option("image", line.in_path, "the driver image file to pack (at most 65,535 bytes)")
        ->type_name("IMAGE");
    pack->add_option("out", line.out_path, "the module file to write")->type_name("OUT");
    pack->add_flag("--force", line.force, "Replace OUT if it is already there (without it, it is refused)");
    unpack = module->add_subcommand("unpack", "MUSIC.INF OUT: decompress a module into its image");
    unpack->add_option("module", line.in_path, "the module file to unpack, e.g. MUSIC.INF")
        ->type_name("MUSIC.INF");
    unpack->add_option("out", line.out_path, "the image file to write")->type_name("OUT");
    unpack->add_flag("--force", line.force, "Replace OUT if it is already there (without it, it is refused)");

    drive = app.add_subcommand("drive", "The package's built-in drive C:");
    drive->require_subcommand(1);
    drive_export = drive->add_subcommand(
        "export", "DIR: write the files of drive C: into DIR, to edit and run with --drive C=DIR");
    drive_export->add_option("folder", line.out_path, "the folder to write them into")
        ->type_name("DIR");
    drive_export->footer(
        "Example:\n  demopack drive export mydisk && demopack run --drive C=mydisk\n"
        "Files that are already in DIR are never replaced.");
  }
};

// Subcommand names at the root and below `module` and `drive`: anything else there
// is an unknown command, said as such (CLI11 would call it an unexpected argument).
std::optional<std::string> UnknownCommand(const std::vector<std::string>& args) {
  // The names must match the subcommands registered in Commands. A command added there but not
  // here would be refused before CLI11 sees it.
  static const std::set<std::string> kRoot = {"run", "record", "verify", "list", "module", "drive"};
  // Nothing at all, an empty word or a leading dash is not judged here; OptionBeforeCommand has
  // already seen the dashes, and CLI11 deals with the rest.
  if (args.empty() || args[0].empty() || args[0][0] == '-') return std::nullopt;
  if (!kRoot.contains(args[0])) {
    return "demopack: unknown command " + args[0] + " (the commands are " + kCommands + ")";
  }
  // The second word is judged only below `module` and `drive`. After `run` it may be a program's
  // name, so it is let through. A bare `module` goes on to CLI11, whose error DescribeError turns
  // into a list of the choices.
  if (args.size() < 2 || args[1].empty() || args[1][0] == '-') return std::nullopt;
  if (args[0] == "module" && args[1] != "pack" && args[1] != "unpack") {
    return "demopack module: unknown command " + args[1] + " (pack or unpack)";
  }
  if (args[0] == "drive" && args[1] != "export") {
    return "demopack drive: unknown command " + args[1] + " (export)";
  }
  return std::nullopt;
}

// An option given before the command name ("demopack --headless run"): CLI11 would
// take the command for its value or call the option unknown. Said as what it is,
// naming the commands that take it.
std::optional<std::string> OptionBeforeCommand(const CLI::App& root,
                                               const std::vector<std::string>& args) {
  // The length test leaves out an empty word and a lone "-"; "--" is excluded because it ends the
  // options and is not one itself.
  if (args.empty() || args[0].size() < 2 || args[0][0] != '-' || args[0] == "--")
    return std::nullopt;
  const std::string name = args[0].substr(0, args[0].find('='));
  if (root.get_option_no_throw(name) != nullptr) return std::nullopt;  // --help, --version
  // For `demopack --volume=50 run` the name is cut to --volume, and the message ends with
  // "demopack run --volume ...". The example names the first command that takes the option, so
  // front() is safe only after the test for an empty list.
  const auto takers = CommandsTaking(root, name);
  if (takers.empty()) {
    return "demopack: unknown option " + name +
           " (options go after the command name; demopack --help lists the commands)";
  }
  return "demopack: " + name + " is an option of " + Listed(takers) +
         " and goes after the command name: demopack " + takers.front() + " " + name + " ...";
}

// Makes a result without a command, which tells the caller to print and exit. The message may
// quote arguments as typed, so it is escaped as a whole; the closing line break is added
// afterwards, or it would be escaped too.
ParsedCommandLine Refused(std::string message) {
  ParsedCommandLine parsed;
  parsed.status = kUsageStatus;
  parsed.err = OnOneLine(message) + "\n";
  return parsed;
}

// Checks CLI11 cannot make: files a command needs, drives given twice.
std::optional<std::string> CheckChosen(const Commands& c) {
  // An empty value counts as not given, so an argument left out and one written as "" get the same
  // answer. The first problem found is the one returned.
  auto needs = [](const CLI::App& command, const std::string& value, const char* name,
                  const char* what) -> std::optional<std::string> {
    if (!value.empty()) return std::nullopt;
    return CommandName(command) + ": needs " + name + ", " + what;
  };
  if (*c.pack) {
    if (auto e = needs(*c.pack, c.line.in_path, "IMAGE", "the driver image file to pack")) return e;
    return needs(*c.pack, c.line.out_path, "OUT", "the module file to write");
  }
  if (*c.unpack) {
    if (auto e = needs(*c.unpack, c.line.in_path, "MUSIC.INF", "the module file to unpack")) {
      return e;
    }
    return needs(*c.unpack, c.line.out_path, "OUT", "the image file to write");
  }
  if (*c.drive_export) {
    return needs(*c.drive_export, c.line.out_path, "DIR", "the folder to write drive C: into");
  }
  // `run` and `record` keep their RunOptions in different places; for other commands the pointer
  // stays null and the drives are not looked at.
  const RunOptions* run = *c.run ? &c.line.run : *c.record ? &c.line.record.run : nullptr;
  if (run != nullptr) {
    std::set<char> letters;
    for (const auto& option : run->drives) {
      // Parsing has already refused --drive values without a letter, through DriveOption, so there
      // is a value to dereference here.
      const char letter = *DriveLetterOf(option);
      // insert reports false in `second` when the letter is already in the set: E=./a followed by
      // E=./b stops at the second one with "drive E: is given twice".
      if (!letters.insert(letter).second) {
        return std::string("demopack: --drive: drive ") + letter + ": is given twice";
      }
    }
  }
  return std::nullopt;
}

// What a module command reads must be there and be a file, and what it writes must be
// a file it may write (a FIFO would hold the command until someone reads it, and a
// device would take the bytes without keeping them): usage errors, said as --tune's
// and the run outputs' are.
void CheckModuleFiles(const std::string& command, const std::string& in, const std::string& out,
                      const char* what_in, bool force) {
  std::error_code error;
  // This overload reports trouble through `error` instead of throwing. The code itself is not
  // read: `status` alone decides, so a missing input becomes a usage error and not a filesystem
  // exception.
  const auto status = std::filesystem::status(in, error);
  if (!std::filesystem::exists(status))
    throw UsageError("module " + command + ": no such file " + in);
  if (std::filesystem::is_directory(status)) {
    throw UsageError("module " + command + ": " + in + " is a folder, not " + what_in);
  }
  CheckOutputs({{"module " + command, out, {}, {}}}, {in}, OutputRules{{}, force});
}

// Every host path the command names, for the check of an unexpanded ~.
std::vector<PathArgument> PathArgumentsOf(const CommandLine& command) {
  std::vector<PathArgument> paths;
  auto run_paths = [&paths](const RunOptions& run) {
    paths.push_back({"--tune", run.tune_path, ""});
    for (const auto& drive : run.drives) {
      // Splits a drive after its letter and "=": "E=./disk" gives the path "./disk" and the prefix
      // "E=". The limit to the text's own size matters because substr throws when its start lies
      // past the end.
      const std::size_t letter = std::min<std::size_t>(2, drive.size());
      paths.push_back({"--drive", drive.substr(letter), drive.substr(0, letter)});
    }
    for (const auto& output : RunOutputs()) paths.push_back({output.option, run.*output.path, ""});
  };
  switch (command.kind) {
    case CommandKind::kRun:
      run_paths(command.run);
      break;
    case CommandKind::kRecord:
      // A recording has an output of its own besides the paths it shares with `run`, so both are
      // collected.
      paths.push_back({"record", command.record.output, ""});
      run_paths(command.record.run);
      break;
    case CommandKind::kVerify:
      paths.push_back({"verify", command.in_path, ""});
      break;
    case CommandKind::kList:
      break;
    case CommandKind::kModulePack:
    case CommandKind::kModuleUnpack: {
      const std::string name =
          command.kind == CommandKind::kModulePack ? "module pack" : "module unpack";
      paths.push_back({name, command.in_path, ""});
      paths.push_back({name, command.out_path, ""});
      break;
    }
    case CommandKind::kDriveExport:
      paths.push_back({"drive export", command.out_path, ""});
      break;
  }
  return paths;
}

int RunModuleCommand(const CommandLine& command) {
  const bool pack = command.kind == CommandKind::kModulePack;
  const std::string name = pack ? "pack" : "unpack";
  // Done before the OutputFile exists, so a usage error ends the command before any output has
  // been started.
  CheckModuleFiles(name, command.in_path, command.out_path,
                   pack ? "a driver image" : "a module file", command.force);
  // The output is written whole or not at all: under a temporary name, renamed when
  // complete. A write that fails (a full disk, the file-size limit, which ends the
  // write instead of the program) removes it, and so does a signal that ends the
  // program meanwhile.
  IgnoreFileSizeSignal();
  // Must come before the OutputFile is constructed, so that the file's temporary name is already
  // watched when it is made.
  host::SetOutputFileWatch(RegisterFolderToRemove, UnregisterFolderToRemove);
  host::OutputFile output(command.out_path);
  brio::ModuleSizes sizes;
  try {
    // Successful library calls do not set errno back to zero. Without this line, a value left by
    // something earlier could be reported as the reason of the failure.
    errno = 0;  // the reason of a failed write, when the writer leaves one
    sizes = pack ? brio::PackModuleFile(command.in_path, output.open_path())
                 : brio::UnpackModuleFile(command.in_path, output.open_path());
  } catch (const brio::ModuleError& refused) {
    // Read before anything else in the handler, because the string work that follows may change
    // errno.
    const int error = errno;
    const std::string message = refused.what();
    // kFileAccess can concern the input as well as the output. The temporary name in the message
    // shows that it was the output, and the error then names the path the user gave and not a
    // temporary one they have never seen.
    const std::string temporary = output.open_path().string();
    if (refused.problem() == brio::ModuleProblem::kFileAccess &&
        message.find(temporary) != std::string::npos) {
      throw host::OutputError(command.out_path,
                              error != 0 ? host::WriteFailure(error) : std::string("write failed"));
    }
    // What unpacking refuses is a file outside the module format.
    if (!pack && refused.problem() != brio::ModuleProblem::kFileAccess) {
      throw std::runtime_error("module unpack: " + command.in_path + " is not a module file: " + message);
    }
    throw std::runtime_error("module " + name + ": " + message);
  }
  // Reached only when the writer returned normally. An exception leaves the function before it, so
  // an unfinished file does not take the place of the requested one. The success line is printed
  // after it for the same reason.
  output.Commit();
  if (pack) {
    std::cout << "packed " << sizes.imageSize << " bytes into a " << sizes.streamSize
              << "-byte stream: " << command.out_path << "\n";
  } else {
    std::cout << "unpacked a " << sizes.streamSize << "-byte stream into " << sizes.imageSize
              << " bytes: " << command.out_path << "\n";
  }
  return 0;
}

}  // namespace

CLI::Validator WholeNumber(long long min, long long max, const std::string& what) {
  return CLI::Validator(
      [min, max, what](std::string& value) -> std::string {
        long long number = 0;
        const char* end = value.data() + value.size();
        // from_chars skips no spaces and takes no "+". It stops at the first character that does
        // not fit, so `at != end` catches "5%", and a number too large for long long is reported
        // in `error`. With the range 0 to 100, "50" is accepted and "101" fails the comparison
        // with `max`. The text is only checked here; CLI11 does the conversion that is stored.
        const auto [at, error] = std::from_chars(value.data(), end, number);
        if (value.empty() || error != std::errc{} || at != end || number < min || number > max) {
          return what + ", not \"" + value + "\"";
        }
        return {};
      },
      std::string());
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  Commands c;
  // Both checks work on the raw arguments and must come before the parse, since CLI11 would report
  // the same mistakes in less helpful words. The misplaced option is looked for first because it
  // stands where the command name should be.
  if (auto misplaced = OptionBeforeCommand(c.app, args)) return Refused(*misplaced);
  if (auto unknown = UnknownCommand(args)) return Refused(*unknown);
  // CLI11 takes arguments from the back of the vector, so the first one has to be last.
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
  try {
    // CLI11 reports requests for help and the version as exceptions derived from ParseError. Their
    // handlers must therefore stand before the one for ParseError, or --help would end as a usage
    // error.
    c.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    ParsedCommandLine parsed;
    // help() passes the request on to the chosen subcommand, so `demopack run --help` shows the
    // help of `run`. The status stays 0 and the text goes to `out`.
    parsed.out = c.app.help();
    return parsed;
  } catch (const CLI::CallForAllHelp&) {
    ParsedCommandLine parsed;
    parsed.out = c.app.help("", CLI::AppFormatMode::All);
    return parsed;
  } catch (const CLI::CallForVersion&) {
    ParsedCommandLine parsed;
    parsed.out = c.app.version() + "\n";
    return parsed;
  } catch (const CLI::ParseError& e) {
    return Refused(DescribeError(c.app, e, args));
  }
  if (auto problem = CheckChosen(c)) return Refused(*problem);

  // From here on the values live in `line`, and `c.line` must not be read again, which is why
  // CheckChosen comes first. The tests below remain valid because the record of which subcommand
  // was parsed is kept in `c.app`.
  CommandLine line = std::move(c.line);
  if (*c.run) line.kind = CommandKind::kRun;
  if (*c.record) {
    line.kind = CommandKind::kRecord;
    // The arguments in the order they were given, not the reversed copy made for CLI11.
    line.record.arguments = args;
  }
  if (*c.verify) line.kind = CommandKind::kVerify;
  if (*c.list) line.kind = CommandKind::kList;
  if (*c.pack) line.kind = CommandKind::kModulePack;
  if (*c.unpack) line.kind = CommandKind::kModuleUnpack;
  if (*c.drive_export) line.kind = CommandKind::kDriveExport;
  ParsedCommandLine parsed;
  parsed.command = std::move(line);
  return parsed;
}

int RunCommandLine(const CommandLine& command) {
  // Comes before the switch, so a path refused here stops the command before it has done anything.
  CheckUnexpandedHome(PathArgumentsOf(command));
  switch (command.kind) {
    case CommandKind::kRun:
      return Run(command.run);
    case CommandKind::kRecord:
      return RunRecordCommand(command.record);
    case CommandKind::kVerify: {
      // A copy, because `command` is const: the manifest's path was parsed into in_path and has to
      // be joined to the other options.
      VerifyOptions verify = command.verify;
      verify.manifest = command.in_path;
      return RunVerifyCommand(verify, std::cout, std::cerr);
    }
    case CommandKind::kList: {
      // Held in a local variable so that the programs outlive the loop over them.
      const auto programs = package::InstalledPrograms();
      for (const auto& p : programs.programs()) {
        std::string name(p->Name());
        // Pads the name to ten columns but leaves at least one space after it: BRIO gives max(5,
        // 10) = 10, and a name of 12 characters gives 13.
        name.resize(std::max<std::size_t>(name.size() + 1, 10), ' ');
        std::cout << name << p->Summary() << "\n";
      }
      return 0;
    }
    case CommandKind::kModulePack:
    case CommandKind::kModuleUnpack:
      return RunModuleCommand(command);
    case CommandKind::kDriveExport: {
      for (const auto& written : ExportDefaultDrive(command.out_path)) {
        std::cout << written.string() << "\n";
      }
      return 0;
    }
  }
  // Reached only if `kind` holds a value outside the enumeration, since each case above returns.
  return kFailedStatus;
}

int RunCommandLineReporting(const CommandLine& command, std::ostream& err) {
  // The particular handlers stand before the one for std::exception, which would otherwise take
  // std::bad_alloc as well. Only the handler for UsageError returns on its own; the others print
  // their line and go on to kFailedStatus at the end.
  try {
    return RunCommandLine(command);
  } catch (const MachineFault& e) {
    err << "demopack: the machine stopped: " << OnOneLine(e.what()) << "\n";
  } catch (const UsageError& e) {
    err << "demopack: " << OnOneLine(e.what()) << "\n";
    return kUsageStatus;
  } catch (const std::bad_alloc&) {
    // A fixed text, without OnOneLine, which would have to allocate memory just when there is
    // none.
    err << "demopack: out of memory\n";
  } catch (const std::exception& e) {
    err << "demopack: " << OnOneLine(e.what()) << "\n";
  } catch (...) {
    // Caught all the same, so the temporary drives are removed on the way out.
    err << "demopack: the run failed\n";
  }
  return kFailedStatus;
}

int FinishStandardOutput(int status, std::ostream& err) {
  // There are two buffers to empty, in this order: the stream hands its bytes to stdout, and
  // fflush then hands them to the system. errno is copied straight after, before another call can
  // change it.
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int last_error = errno;
  // The reason: this flush's own, else that of a write that failed during a run (errno
  // has moved on since), else errno as an earlier write of the command left it.
  int error = flushed ? 0 : last_error;
  // A flush can succeed after an earlier write has failed, so `error` may still be 0 here although
  // output was lost. The two fallbacks look for a reason but do not decide whether there was a
  // failure; the test below does that.
  if (error == 0) error = FirstStandardOutputError();
  if (error == 0) error = last_error;
  // An interrupted command keeps its status whatever became of the output. Otherwise the flush and
  // the error marks of both stdout and std::cout must be good, because a mark set by an earlier
  // write outlasts a successful flush.
  if (status == kInterruptedStatus || (flushed && !std::ferror(stdout) && std::cout.good())) {
    return status;
  }
  // A reader that went away (a closed pipe) ends the command as SIGPIPE ends a run.
  if (error == EPIPE) return kInterruptedStatus;
  // Replaces even a status that a program returned. On a full disk the failed flush leaves ENOSPC,
  // so the line ends with the system's text for it and the exit status is 1. With no known reason
  // the colon is left out too.
  err << "demopack: cannot write to standard output"
      << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
  return kFailedStatus;
}

}  // namespace demopack::app

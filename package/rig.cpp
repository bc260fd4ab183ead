/*
 * Builds a whole run from its options and then carries out its command lines. The constructor
 * converts the commands, checks the port, creates machine, DOS, account and console, maps the
 * drives, adds card, driver and shell, and last checks each command. CommandsToRun derives the
 * list from the options and the tune's path both for that check and for RunCommands, so what was
 * checked is what runs.
 */
#include "package/rig.h"

#include <cctype>
#include <cstdio>

#include "dos/upper_case.h"
#include "package/code_page.h"
#include "package/programs.h"
#include "package/setup_error.h"

namespace demopack::package {

// The length test keeps a bare ".BAT" out. A space anywhere makes it an ordinary line for the
// shell, so "ECHO A.BAT" is no batch command although it ends in .BAT.
bool IsBatchCommand(std::string_view command) {
  const auto upper = dos::Upper(command);
  return upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".BAT") == 0 &&
         upper.find(' ') == std::string::npos;
}

Rig::Rig(RigOptions options) : options_(std::move(options)), programs_(InstalledPrograms()) {
  // The host's text becomes the machine's before anything else looks at it.
  for (auto& command : options_.commands) {
    auto converted = Utf8ToCp437(command);
    if (!converted.problem.empty()) {
      throw SetupRefused("the command line \"" + QuotableUtf8(command) + "\" " + converted.problem);
    }
    command = std::move(converted.bytes);
  }
  // Without a card the default 220h stays, so the ORPHEA line still names a port.
  if (options_.card_port) orphea_port_ = *options_.card_port;
  if (options_.card_port && !driver::VirtualGus::ValidBasePort(*options_.card_port)) {
    char port[8];
    std::snprintf(port, sizeof port, "%Xh", static_cast<unsigned>(*options_.card_port));
    throw SetupRefused(std::string("no sound card can sit at port ") + port);
  }
  machine_ = std::make_unique<Machine>();
  dos_ = std::make_unique<Dos>(*machine_);
  account_ = std::make_unique<RunAccount>(*machine_, *dos_);  // before any front end's observers
  for (auto key : options_.keys) machine_->PushKey(key);
  console_ = std::make_unique<TextConsole>(*machine_, options_.console_out);
  console_->Install();
  MapDrives();

  if (options_.card_port) {
    card_ = std::make_unique<driver::VirtualGus>(*machine_, *options_.card_port);
  }
  driver_ = std::make_unique<driver::SoundDriver>(*machine_, card_.get());

  shell_ = std::make_unique<Shell>(*dos_, programs_);
  // Comes last because it needs the mapped drives and the shell. If it throws, the members built
  // so far are destroyed, temporary drives included.
  for (const auto& command : CommandsToRun()) CheckCommand(command);
}

// Members go in reverse order of declaration: the driver before the card it was given, and the
// temporary drives after Dos and the machine, so their folders outlast both.
Rig::~Rig() = default;

void Rig::MapDrives() {
  auto& drives = dos_->drives();
  try {
    for (const auto& mount : options_.drives) drives.Map(mount.letter, mount.folder);
    // Asked only after the user's mounts are in, so a C: of their own replaces the package's.
    if (!drives.Root('C')) {
      default_drive_ = std::make_unique<TemporaryDrive>(
          DefaultDriveFiles(orphea_port_), options_.temporary_parent, options_.folder_watch);
      drives.Map('C', default_drive_->path());
    }
    if (options_.tune) {
      // The tune goes into a private folder under a name BRIO can open, whatever the
      // host file is called.
      char letter = 'D';
      while (letter <= 'Z' && drives.Root(letter)) ++letter;
      if (letter > 'Z') throw SetupRefused("no free drive letter left for the tune");
      tune_drive_ = std::make_unique<TemporaryDrive>(std::vector<DriveFile>{{"TUNE.MOD", *options_.tune}},
                                                     options_.temporary_parent, options_.folder_watch);
      drives.Map(letter, tune_drive_->path());
      tune_dos_path_ = std::string(1, letter) + ":\\TUNE.MOD";
    }
  } catch (const DriveRefused& refused) {
    throw SetupRefused(refused.what());
  }
}

// A tune alone gives seven lines: SET ORPHEA, BRIO, four shows and HOLD. A tune with commands
// gives the first two, then the commands. At port 220h the first line is "@SET
// ORPHEA=2511100,C:\SOUND".
std::vector<std::string> Rig::CommandsToRun() const {
  std::vector<std::string> commands;
  if (tune_dos_path_) {
    // The tune plays under what follows, as the package's own does.
    // Lines the shell does not echo.
    auto quiet = [&commands](std::string_view line) {
      commands.emplace_back(1, '@');
      commands.back().append(line);
    };
    for (const auto& line : MusicStart(orphea_port_, *tune_dos_path_)) quiet(line);
    if (options_.commands.empty()) {
      for (const auto program : kRunningOrder) quiet(program);
      quiet(HoldLine());
    }
  } else if (options_.commands.empty()) {
    commands = {"C:\\DEMO.BAT"};
  }
  commands.insert(commands.end(), options_.commands.begin(), options_.commands.end());
  return commands;
}

// A batch file is only looked up on the drives; the lines inside it are not checked here.
void Rig::CheckCommand(const std::string& command) const {
  if (IsBatchCommand(command)) {
    if (!dos_->drives().Resolve(command)) {
      throw SetupRefused("no batch file " + command + " on the machine's drives");
    }
    return;
  }
  if (const auto unknown = shell_->UnknownCommand(command)) {
    throw UnknownCommandRefused(
        "no program or batch file named \"" + *unknown + "\" (demopack list shows the programs)",
        *unknown);
  }
}

// Each command overwrites the code, so a failure in an earlier one neither ends the run nor shows
// in the result. The account is closed on every way out, exceptions included.
int Rig::RunCommands() {
  int code = 0;
  try {
    for (const auto& command : CommandsToRun()) {
      code = IsBatchCommand(command) ? shell_->RunBatch(command) : shell_->RunLine(command);
    }
  } catch (const MachineStopped&) {
    account_->Close(false);
    return 0;
  } catch (...) {
    account_->Close(false);
    throw;
  }
  // A stop may be requested without MachineStopped reaching this function, so the flag is asked
  // too before a closing frame is allowed.
  account_->Close(!machine_->stop_requested());
  return code;
}

}  // namespace demopack::package

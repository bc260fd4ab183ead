#pragma once
// One run of the package, put together in one place for every front end (the command,
// the window, the page, the soak tool, the fuzzers, the tests): the machine on its
// clock, DOS, the text console, the sound card and its driver, the drives (the
// package's drive C:, folders the user mounts, the user's tune on a drive of its own),
// the installed programs and the shell, and the command lines the run carries out.
//
// What a front end adds (a window, sound output, recordings, the page's clock) it
// attaches to machine() and card() after the rig is built. What the run shows (its
// frames, their programs and sound) every front end reads from account().

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "machine/text_console.h"
#include "package/drive_folder.h"
#include "package/facts/facts.h"
#include "package/run_account.h"
#include "shell/program_table.h"
#include "shell/shell.h"

namespace demopack::package {

// A host folder mounted as a DOS drive.
struct DriveMount {
  char letter = 'C';
  std::filesystem::path folder;
};

struct RigOptions {
  // The card's base port; nothing: a machine without a sound card.
  std::optional<std::uint16_t> card_port = kDefaultCardPort;
  // Mapped first; without a drive C: among them, the package's own drive C: (its
  // DEMO.BAT set for the card) is unpacked into a temporary folder.
  std::vector<DriveMount> drives;
  // The user's tune (checked with TuneRefusal before): copied to TUNE.MOD on the next
  // free drive from D:, BRIO starts with it before the first command line, and without
  // command lines the package's shows run under it.
  std::optional<std::vector<std::uint8_t>> tune;
  // Command lines and .BAT files, in order, as the host's UTF-8 text: the rig gives
  // them to the shell in code page 437 and refuses a line with a character the code
  // page lacks or bytes that are no UTF-8. None: the package's C:\DEMO.BAT.
  std::vector<std::string> commands;
  // Keys waiting in the keyboard queue when the run starts ((scan << 8) | character).
  std::vector<std::uint16_t> keys;
  // Receives every byte DOS and the shell print (code page 437), besides the text
  // screen; empty: the text screen only.
  std::function<void(std::string_view)> console_out;
  // Where temporary drive folders go, and who hears of them.
  std::filesystem::path temporary_parent = std::filesystem::temp_directory_path();
  FolderWatch* folder_watch = nullptr;
};

// Whether `command` names a batch file (one word ending in .BAT).
bool IsBatchCommand(std::string_view command);

class Rig {
 public:
  // Builds everything and checks every command line; throws SetupRefused (a command
  // line the code page cannot hold, an unknown program, a missing batch file, a drive
  // folder that cannot be mapped, no free drive letter for the tune) before anything
  // runs.
  explicit Rig(RigOptions options);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Machine& machine() { return *machine_; }
  const Machine& machine() const { return *machine_; }
  Dos& dos() { return *dos_; }
  Shell& shell() { return *shell_; }
  const ProgramTable& programs() const { return programs_; }
  // The run's frames, programs and sound positions; closed when RunCommands returns.
  RunAccount& account() { return *account_; }
  const RunAccount& account() const { return *account_; }
  // The card, or null on a machine without one.
  driver::VirtualGus* card() { return card_.get(); }
  driver::SoundDriver& driver() { return *driver_; }
  // The card's port ORPHEA names (the package's default without a card).
  std::uint16_t orphea_port() const { return orphea_port_; }
  // Where BRIO finds the user's tune, when there is one ("D:\TUNE.MOD").
  const std::optional<std::string>& tune_dos_path() const { return tune_dos_path_; }

  // The command lines the run carries out, in order.
  std::vector<std::string> CommandsToRun() const;
  // Runs them, then closes the account (with its closing frame unless the run was
  // stopped); returns the last return code. A stop request ends the run early with 0.
  int RunCommands();

 private:
  void MapDrives();
  void CheckCommand(const std::string& command) const;

  RigOptions options_;
  std::uint16_t orphea_port_ = kDefaultCardPort;
  std::unique_ptr<TemporaryDrive> default_drive_;
  std::unique_ptr<TemporaryDrive> tune_drive_;
  std::optional<std::string> tune_dos_path_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<RunAccount> account_;
  std::unique_ptr<TextConsole> console_;
  std::unique_ptr<driver::VirtualGus> card_;
  std::unique_ptr<driver::SoundDriver> driver_;
  ProgramTable programs_;
  std::unique_ptr<Shell> shell_;
};

}  // namespace demopack::package

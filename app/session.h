#pragma once
// One run of the machine: the options shared by `demopack run` and `demopack record`,
// and the session that builds the machine, its sound card and driver, its drives and
// its shell, and carries the commands out.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "machine/text_console.h"
#include "shell/program_table.h"
#include "shell/shell.h"

namespace demopack::app {

struct RunOptions {
  bool headless = false;
  bool realtime = false;            // headless on the real-time clock
  std::string capture_path;         // raw capture, empty for none
  std::string screenshot_path;      // PNG of the last displayed frame, empty for none
  std::string wav_path;             // everything the card played, empty for none
  std::vector<std::string> drives;  // "C=DIR"
  std::string keys;                 // key list for unattended runs
  std::string tune_path;            // the user's own MOD, played with the package
  std::string gus_port = "220";     // hexadecimal base port of the card
  bool no_gus = false;              // a machine without a sound card
  bool mute = false;
  int volume = 100;
  bool fullscreen = false;
  std::vector<std::string> commands;  // command lines or .BAT files, run in order
};

// Parses a --keys list ("Enter,Space,a"); throws std::invalid_argument.
std::vector<std::uint16_t> ParseKeyList(const std::string& text);
// Parses a --gus port ("220", "0x220", "220h"); throws std::invalid_argument.
std::uint16_t ParseCardPort(const std::string& text);

// A folder holding the package's default drive C:, removed again when it goes.
class TemporaryDrive {
 public:
  TemporaryDrive();
  ~TemporaryDrive();
  TemporaryDrive(const TemporaryDrive&) = delete;
  TemporaryDrive& operator=(const TemporaryDrive&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Session {
 public:
  // Builds everything; throws std::invalid_argument for bad options (unknown
  // programs, unreadable drives or tunes) before anything runs.
  Session(const RunOptions& options, Clock::Mode mode);
  ~Session();

  Machine& machine() { return *machine_; }
  Dos& dos() { return *dos_; }
  driver::VirtualGus* card() { return card_.get(); }
  const RunOptions& options() const { return options_; }

  // Runs the commands (or the package's DEMO.BAT); returns the last return code.
  // A stop request ends the run early with status 0.
  int RunCommands();
  // Writes the capture's closing frame, the screenshot and the WAV file.
  void Finish();

 private:
  std::vector<std::string> CommandsToRun() const;
  void CheckCommand(const std::string& command) const;

  RunOptions options_;
  std::unique_ptr<TemporaryDrive> default_drive_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<TextConsole> console_;
  std::unique_ptr<driver::VirtualGus> card_;
  std::unique_ptr<driver::SoundDriver> driver_;
  ProgramTable programs_;
  std::unique_ptr<Shell> shell_;
  struct Outputs;
  std::unique_ptr<Outputs> outputs_;
  std::optional<std::string> tune_dos_path_;
};

// Exit status of a run ended by Ctrl+C (or SIGTERM), after its outputs were written.
inline constexpr int kInterruptedStatus = 130;

// `demopack run`: in a window on the real-time clock with sound when there is a display
// (and --headless was not given), otherwise headless: on virtual time, or on the
// real-time clock with sound through the host's audio device for --realtime.
int Run(const RunOptions& options);

}  // namespace demopack::app

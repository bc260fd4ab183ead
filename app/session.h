#pragma once
// One run of the machine: the options shared by `demopack run` and `demopack record`,
// and the session that builds the machine, its sound card and driver, its drives and
// its shell, and carries the commands out.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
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
  int scale = 3;                 // the window opens at scale x 320x240
  bool integer_scaling = false;  // whole host pixels for every machine pixel
  bool keep_open = false;        // the last picture stays until the window is closed
  bool window_only = false;      // no usable display: fail with kNoDisplayStatus
  std::vector<std::string> commands;  // command lines or .BAT files, run in order
  // Where the programs' console output goes; empty: standard output.
  std::function<void(std::string_view)> console_out;
};

// Parses a --keys list ("Enter,Space,a"); throws std::invalid_argument.
std::vector<std::uint16_t> ParseKeyList(const std::string& text);
// Parses a --gus port ("220", "0x220", "220h"); throws std::invalid_argument.
std::uint16_t ParseCardPort(const std::string& text);
// The drive letter of a --drive option "L=DIR" (upper case), or nothing when the
// option is not a letter, "=" and a folder.
std::optional<char> DriveLetterOf(std::string_view option);

// The ORPHEA value the package uses for a card at `port`: the port digit, IRQ 11 and
// 2, DMA 1 and 1, and the driver folder C:\SOUND.
std::string PackageOrphea(std::uint16_t port);

// One file of a drive: its DOS path ("SOUND\\MUSIC.INF") and its bytes.
struct DriveFile {
  std::string dos_path;
  std::vector<std::uint8_t> bytes;
};

// The package's drive C: with DEMO.BAT's ORPHEA line set for a card at `port`.
std::vector<DriveFile> DefaultDriveFiles(std::uint16_t port = 0x220);

// Writes the default drive's files into `folder` (made when missing) and returns the
// paths written. Refuses, before writing anything, when one of them is already there.
// Throws std::runtime_error.
std::vector<std::filesystem::path> ExportDefaultDrive(const std::filesystem::path& folder);

// kOnDisk: the data is synced to the disk before the file counts as written (files the
// user keeps); kForThisRun: handed to the system, enough for a folder the run removes.
enum class FileDurability { kOnDisk, kForThisRun };

// Writes `bytes` to a new file at `path` (never replacing one): every write checked
// and the file closed, so a full disk is an error. Throws std::runtime_error.
void WriteFileChecked(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      FileDurability durability = FileDurability::kOnDisk);

// A private folder for one run holding the files of a drive (the package's C:, the
// user's tune), removed again when it goes, and also when a second Ctrl+C ends the
// program at once. Its name carries the process id, so that the folders of a run that
// was killed are found and removed by the next one.
class TemporaryDrive {
 public:
  // Without files: the package's drive C:.
  explicit TemporaryDrive(const std::vector<DriveFile>& files = DefaultDriveFiles(),
                          const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TemporaryDrive();
  TemporaryDrive(const TemporaryDrive&) = delete;
  TemporaryDrive& operator=(const TemporaryDrive&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // Removes the folders in `parent` that runs no longer alive left behind; returns how
  // many. Called by every TemporaryDrive before it makes its own.
  static int RemoveLeftovers(const std::filesystem::path& parent);

 private:
  std::filesystem::path path_;
};

// Checks a --tune file before anything runs, with the driver's own test; returns its
// bytes. Throws std::invalid_argument: "--tune: NAME is not a tracker module", "is a
// folder", "no such file".
std::vector<std::uint8_t> ReadTuneFile(const std::string& path);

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
  // Whether standard output was a pipe that closed during the run (which stopped it).
  bool output_closed() const { return output_closed_.load(); }

  // Runs the commands (or the package's DEMO.BAT); returns the last return code.
  // With --tune, BRIO starts with the tune before the first command. A stop request
  // ends the run early with status 0.
  int RunCommands();
  // Writes the capture's closing frame, the screenshot and the WAV file.
  void Finish();

 private:
  std::vector<std::string> CommandsToRun() const;
  void CheckCommand(const std::string& command) const;

  RunOptions options_;
  std::unique_ptr<TemporaryDrive> default_drive_;
  std::unique_ptr<TemporaryDrive> tune_drive_;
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
  std::uint16_t orphea_port_ = 0x220;
  std::atomic<bool> output_closed_{false};
};

// Exit status of a run ended by Ctrl+C (or SIGTERM, SIGHUP, SIGPIPE), after its outputs
// were written.
inline constexpr int kInterruptedStatus = 130;
// Exit status of `run --window` when no display can be used (nothing ran).
inline constexpr int kNoDisplayStatus = 4;

// `demopack run`: in a window on the real-time clock with sound when there is a display
// (and --headless was not given), otherwise headless: on virtual time, or on the
// real-time clock with sound through the host's audio device for --realtime.
// On a terminal, a headless run ends with one line on standard error: frames, machine
// time, wall time. `before_run`, when set, sees the session before its commands run.
int Run(const RunOptions& options, const std::function<void(Session&)>& before_run = {});

}  // namespace demopack::app

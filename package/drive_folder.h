#pragma once
// Host folders that hold a drive's files: the package's drive C: and the folder a
// user's tune is copied into. Works wherever the C++ library has a file system (the
// page's in-memory one included).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "package/facts/facts.h"

namespace demopack::package {

// One file of a drive: its DOS path ("SOUND\\MUSIC.INF") and its bytes.
struct DriveFile {
  std::string dos_path;
  std::vector<std::uint8_t> bytes;
};

// The package's drive C: with DEMO.BAT's ORPHEA line set for a card at `port`.
std::vector<DriveFile> DefaultDriveFiles(std::uint16_t port = kDefaultCardPort);

// The host path of `dos_path` under `folder` (backslashes become separators).
std::filesystem::path HostPathOf(const std::filesystem::path& folder, std::string_view dos_path);

// kOnDisk: the data is synced to the disk before the file counts as written (files the
// user keeps); kForThisRun: handed to the system, enough for a folder the run removes.
enum class FileDurability { kOnDisk, kForThisRun };

// Writes `bytes` to a new file at `path` (never replacing one): every write checked
// and the file closed, so a full disk is an error. Throws std::runtime_error.
void WriteFileChecked(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      FileDurability durability = FileDurability::kOnDisk);

// Writes `files` under `folder`, making the folders they need.
void WriteDriveFiles(const std::filesystem::path& folder, const std::vector<DriveFile>& files,
                     FileDurability durability);

// Writes `files` into `folder` (made when missing) for the user to keep, and returns
// their paths. Never follows a link below `folder`: each folder on the way is opened
// relative to its parent without following links, made when missing. Before anything
// is written it refuses a name that is taken (a dangling link counts) and a folder on
// the way that is a link or a file. Each file is written whole or not at all: to a
// hidden name beside it, synced, then renamed into place without replacing anything.
// When a file fails, what this call already put in place (files and the folders it
// made) is removed again, so the folder is as it was and the same call can be made
// again; the error names the file and why. Throws std::runtime_error.
std::vector<std::filesystem::path> ExportDriveFiles(const std::filesystem::path& folder,
                                                    const std::vector<DriveFile>& files);

// Told when a temporary drive folder is made and when it is removed (the command
// removes the folders still listed when a second Ctrl+C ends it at once).
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  virtual void Made(const std::filesystem::path& folder) = 0;
  virtual void Removed(const std::filesystem::path& folder) = 0;
};

// A private folder for one run holding the files of a drive, removed again when it
// goes. The run holds an exclusive lock (flock) on the folder for as long as it lives,
// so that the folders of a run that was killed, whose lock went with it, are found and
// removed by the next one, whatever process id or PID namespace either had. The name
// carries the process id only as a hint for people.
class TemporaryDrive {
 public:
  explicit TemporaryDrive(const std::vector<DriveFile>& files,
                          const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
                          FolderWatch* watch = nullptr);
  ~TemporaryDrive();
  TemporaryDrive(const TemporaryDrive&) = delete;
  TemporaryDrive& operator=(const TemporaryDrive&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // Removes the folders in `parent` that runs no longer alive left behind (named like
  // ours, this user's, real folders and not links, and their lock free to take);
  // returns how many. Called by every TemporaryDrive before it makes its own.
  static int RemoveLeftovers(const std::filesystem::path& parent);

 private:
  void RemoveFolder() noexcept;

  std::filesystem::path path_;
  FolderWatch* watch_ = nullptr;
  int lock_fd_ = -1;  // the folder itself, opened and locked for the run's life
};

}  // namespace demopack::package

#pragma once
// The one way a file the user keeps is written: whole, then put in place. The file is
// made under a hidden temporary name in a folder held open as a descriptor (O_EXCL,
// never through a link), written and synced, and only then renamed to its name in that
// same folder, without replacing anything there unless the caller allows it. Whatever
// is renamed or linked into the folder's path meanwhile, the file lands in the folder
// that was opened, under the name that was asked for, or not at all.
//
// A temporary file is locked (flock) by the process writing it for as long as it is
// pending, so that the temporary files of a process that was killed outright, whose
// lock went with it, are found and removed by the next file made in the same folder.
// Works wherever the C++ library has a file system (the page's in-memory one included:
// there, without locks or RENAME_NOREPLACE, a second name and an unlink do the same).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace demopack::package {

// An open folder, shared by the files written into it; closed when the last one goes.
class OpenFolder {
 public:
  // Opens `path` (a link to a folder is followed once, now). Throws FileError: "cannot
  // open PATH: REASON" or "PATH is not a folder".
  static std::shared_ptr<const OpenFolder> Open(const std::filesystem::path& path);
  // Takes `fd`, an open folder shown as `path`.
  OpenFolder(int fd, std::filesystem::path path);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

// What is at `name` in `folder` (not following a link): its device and inode, or
// nothing when the name is free.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityAt(const OpenFolder& folder, const std::string& name);

// Putting a file in place found its name taken by something that was not there when
// the name was checked.
class NameTaken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be made or written: the message names it and says why; `error` is
// the system's error number.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& what, int error) : std::runtime_error(what), error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

class WholeFile {
 public:
  // Makes the empty temporary file ".NAME.partial-XXXXXX" in `folder`, first removing
  // the temporary files there that no living process holds. `shown` is the final
  // path the errors name. Throws FileError: "cannot create SHOWN: REASON".
  WholeFile(std::shared_ptr<const OpenFolder> folder, std::string name,
            std::filesystem::path shown);
  // Removes the temporary file unless it was put in place.
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // The temporary file, by the folder's path (for people and the exit-at-once list)
  // and as this process opens it again (/proc/self/fd/N: the file made, wherever its
  // folder's path now leads).
  const std::filesystem::path& temporary_path() const { return temporary_path_; }
  std::filesystem::path open_path() const;
  int fd() const { return fd_; }
  const std::filesystem::path& shown() const { return shown_; }
  bool pending() const { return fd_ >= 0 && placed_as_.empty(); }

  // Appends `bytes` to the file, every write checked. Throws FileError: "cannot write
  // SHOWN: REASON".
  void Write(std::span<const std::uint8_t> bytes);
  // Syncs the file's data to the disk (a file system that cannot sync is no error) and
  // checks what a close reports.
  void Sync();

  // Renames the file to `name` in its folder. With `replace`, whatever is there is
  // replaced (a link itself, never what it points to); otherwise a taken name throws
  // NameTaken and the file stays pending. Other failures throw FileError naming
  // `shown` and remove the file.
  void PutInPlace(const std::string& name, bool replace, const std::filesystem::path& shown);
  void PutInPlace(bool replace) { PutInPlace(name_, replace, shown_); }
  // Takes a file just put in place back under its temporary name, pending again (a set
  // of files that could not all be put in place); false when its name no longer holds
  // it, and then nothing changes.
  bool TakeBack();
  // Removes the temporary file now. Idempotent.
  void Discard() noexcept;

  // Removes the temporary files in `folder` that runs no longer alive left behind
  // (named like ours, this user's, regular files, their lock free to take); returns
  // how many.
  static int RemoveLeftovers(const OpenFolder& folder);

 private:
  void Forget() noexcept;

  std::shared_ptr<const OpenFolder> folder_;
  std::string name_;
  std::filesystem::path shown_;
  std::string temporary_;  // its name in the folder
  std::filesystem::path temporary_path_;
  int fd_ = -1;            // open and locked while pending, and while it may be taken back
  std::string placed_as_;  // its name once put in place
};

// Why a write failed, in words: "the disk is full", "the file-size limit was reached",
// "out of memory", "too many open files", or the system's own text.
std::string WriteFailure(int error);

}  // namespace demopack::package

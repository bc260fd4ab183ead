#pragma once
// Drive letters mapped to host folders, and the resolution of DOS paths inside them.
//
// A DOS path is "[X:][\]name\name...". Rules:
//   - the drive letter is optional (default C) and case-insensitive; a letter that is
//     not mapped gives "path not found";
//   - "\" and "/" both separate components; there is no current directory other than
//     the root, so a path without a leading separator is taken from the root too;
//   - blanks at the end of a name or of its extension are padding, as DOS pads 8.3
//     names: "DEMO.MOD   " and "DEMO  .MOD" both name DEMO.MOD, and "DEMO." names
//     DEMO; a component of blanks only is empty;
//   - "." is dropped and ".." removes the component before it, textually; ".." at the
//     root stays at the root;
//   - an empty component inside the path ("A\\B") is refused; one trailing separator
//     is allowed and names a directory;
//   - each component is matched case-insensitively against the entries of the host
//     folder reached so far (an exact-case match wins, then the first name in sort
//     order), so only names that really are in the folder are ever appended;
//   - symbolic links below the mounted folder are refused altogether (they never
//     match), so a path cannot leave the folder; the mounted folder itself may be a
//     link, it is made canonical and held open when mapped;
//   - paths longer than 127 characters, NUL and other control bytes, and the
//     characters " * + , : ; < = > ? [ ] | inside a component are refused.
// Errors follow DOS: a missing last component is "file not found" (02h), a missing
// or malformed directory part, an unmapped drive or a refused path "path not found"
// (03h).
//
// Opening is race-free: the walk starts at a directory handle of the drive's root,
// held since Map, and opens one component at a time relative to the handle before
// it, never following a link (O_NOFOLLOW, or the kernel's beneath-only resolution
// where it has it). The entries are read through the same handles. The file opens
// non-blocking and is refused unless the opened handle is a regular file, so a link,
// FIFO, device or socket put in at any moment is neither followed nor waited on.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/arena.h"

namespace demopack {

enum class HostEntryKind { kFile, kDirectory, kOther };

// An open host file descriptor, closed when the object goes. Move-only.
class HostFile {
 public:
  HostFile() = default;
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile();
  HostFile(HostFile&& other) noexcept : fd_(other.Release()) {}
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Reads until `into` is full or the file ends; the bytes read, or nullopt on an
  // error of the host.
  std::optional<std::size_t> Read(std::span<std::uint8_t> into) const;

 private:
  int fd_ = -1;
};

// Outcome of resolving a DOS path: the host path of an existing entry, or the error.
struct ResolvedPath {
  DosError error = DosError::kNone;
  std::filesystem::path host;
  HostEntryKind kind = HostEntryKind::kOther;
  bool ok() const { return error == DosError::kNone; }
};

// Outcome of opening a DOS path for reading: an open regular file, or the error.
struct OpenedFile {
  DosError error = DosError::kNone;
  HostFile file;
  bool ok() const { return error == DosError::kNone; }
};

// How each step of a walk opens its component. kBest uses the kernel's beneath-only,
// link-free resolution (Linux openat2) when the kernel has it and falls back to the
// portable openat with O_NOFOLLOW otherwise; kPortable always takes openat.
enum class WalkOpener { kBest, kPortable };

// A host folder that cannot be mapped as a drive (or a drive letter that is none).
class DriveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DriveMap {
 public:
  static constexpr char kDefaultDrive = 'C';
  static constexpr std::size_t kMaxPathLength = 127;
  static constexpr std::size_t kDefaultReadLimit = 16u << 20;

  // Maps a drive letter (A to Z, any case) to an existing host folder. Throws
  // DriveRefused naming the problem.
  void Map(char letter, const std::filesystem::path& folder);
  // "C=DIR", as given to --drive.
  void MapOption(std::string_view option);
  void Unmap(char letter);

  // The host folder of a drive, if mapped.
  std::optional<std::filesystem::path> Root(char letter) const;

  // Full resolution with the DOS error when it fails. The host path is for showing
  // and checking only: opening goes through Open, never through this path.
  ResolvedPath Locate(std::string_view dos_path) const;
  // The host path of an existing file or folder named by a DOS path.
  std::optional<std::filesystem::path> Resolve(std::string_view dos_path) const;
  // Opens a regular file named by a DOS path for reading. A folder or anything else
  // that is not a regular file is "access denied" (05h); otherwise the errors are
  // Locate's.
  OpenedFile Open(std::string_view dos_path) const;
  // The whole contents of a file named by a DOS path; nullopt when it cannot be
  // opened, cannot be read or is larger than max_bytes.
  std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view dos_path,
                                                    std::size_t max_bytes = kDefaultReadLimit) const;

  // Chooses the way walks open components, for every DriveMap of the process.
  static void UseOpener(WalkOpener opener);

 private:
  struct MappedRoot {
    std::filesystem::path path;
    std::shared_ptr<const HostFile> directory;
  };
  struct Walk;
  Walk WalkTo(std::string_view dos_path) const;

  std::array<std::optional<MappedRoot>, 26> roots_;
};

}  // namespace demopack

#pragma once
// Drive letters mapped to host folders, and the resolution of DOS paths inside them.
//
// A DOS path is "[X:][\]name\name...". Rules:
//   - the drive letter is optional (default C) and case-insensitive; a letter that is
//     not mapped gives "path not found";
//   - "\" and "/" both separate components; there is no current directory other than
//     the root, so a path without a leading separator is taken from the root too;
//   - "." is dropped and ".." removes the component before it, textually; ".." at the
//     root stays at the root;
//   - an empty component inside the path ("A\\B") is refused; one trailing separator
//     is allowed and names a directory;
//   - each component is matched case-insensitively against the entries of the host
//     folder reached so far (an exact-case match wins, then the first name in sort
//     order), so only names that really are in the folder are ever appended;
//   - symbolic links below the mounted folder are refused altogether (they never
//     match), so a path cannot leave the folder; the mounted folder itself may be a
//     link, it is made canonical when mapped;
//   - paths longer than 127 characters, NUL and other control bytes, and the
//     characters " * + , : ; < = > ? [ ] | inside a component are refused.
// Errors follow DOS: a missing last component is "file not found" (02h), a missing
// or malformed directory part, an unmapped drive or a refused path "path not found"
// (03h).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/arena.h"

namespace demopack {

enum class HostEntryKind { kFile, kDirectory, kOther };

// Outcome of resolving a DOS path: the host path of an existing entry, or the error.
struct ResolvedPath {
  DosError error = DosError::kNone;
  std::filesystem::path host;
  HostEntryKind kind = HostEntryKind::kOther;
  bool ok() const { return error == DosError::kNone; }
};

class DriveMap {
 public:
  static constexpr char kDefaultDrive = 'C';
  static constexpr std::size_t kMaxPathLength = 127;
  static constexpr std::size_t kDefaultReadLimit = 16u << 20;

  // Maps a drive letter (A to Z, any case) to an existing host folder. Throws
  // std::invalid_argument naming the problem.
  void Map(char letter, const std::filesystem::path& folder);
  // "C=DIR", as given to --drive.
  void MapOption(std::string_view option);
  void Unmap(char letter);

  // The host folder of a drive, if mapped.
  std::optional<std::filesystem::path> Root(char letter) const;

  // Full resolution with the DOS error when it fails.
  ResolvedPath Locate(std::string_view dos_path) const;
  // The host path of an existing file or folder named by a DOS path.
  std::optional<std::filesystem::path> Resolve(std::string_view dos_path) const;
  // The whole contents of a file named by a DOS path; nullopt when it cannot be
  // resolved, is not a regular file, cannot be read or is larger than max_bytes.
  std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view dos_path,
                                                    std::size_t max_bytes = kDefaultReadLimit) const;

 private:
  std::array<std::optional<std::filesystem::path>, 26> roots_;
};

}  // namespace demopack

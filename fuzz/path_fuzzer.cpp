// DOS path resolution against a folder tree.
//
// The drive is a small tree made once per run: folders and files in mixed case, a
// name with blanks, links to a folder and a file outside the drive and to a file
// inside it, and a FIFO. Properties, for any path: a resolved host path is the root
// or lies below it, built of names that are in the tree (no "..", no link); what Open
// gives is a regular file of the tree (its inode is one of the drive's files, never
// the outside file's), never the FIFO, and always the entry Locate names; errors are
// the DOS ones.

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "dos/drives.h"
#include "fuzz/fuzz_support.h"

using namespace demopack;
namespace fs = std::filesystem;

namespace {

using Inode = std::pair<dev_t, ino_t>;

Inode InodeOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

struct Tree {
  Tree() : folder(fuzz::PrivateFolder("paths")) {
    const auto drive = folder / "drive";
    for (const char* dir : {"SOUND", "TUNES", "TUNES/Old", "a b", "deep/er/est"}) {
      fs::create_directories(drive / dir);
    }
    for (const char* file : {"DEMO.BAT", "SOUND/MUSIC.INF", "SOUND/brio.inf", "TUNES/DEMO.MOD",
                             "TUNES/demo.mod", "TUNES/Old/A.MOD", "a b/c d.txt", "deep/er/est/X",
                             "NOEXT", ".hidden"}) {
      std::ofstream(drive / file) << file;
    }
    fs::create_directories(folder / "outside");
    std::ofstream(folder / "outside" / "SECRET") << "secret";
    fs::create_directory_symlink(folder / "outside", drive / "OUT");
    fs::create_symlink(folder / "outside" / "SECRET", drive / "SOUND" / "SECRET");
    fs::create_symlink(drive / "DEMO.BAT", drive / "TUNES" / "LINK.BAT");
    ::mkfifo((drive / "PIPE").c_str(), 0600);
    drives.Map('C', drive);
    drives.Map('D', drive / "TUNES");
    root = fs::canonical(drive);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        files.insert(InodeOf(info));
      }
    }
  }

  fs::path folder;
  fs::path root;
  DriveMap drives;
  std::set<Inode> files;
};

bool IsInside(const fs::path& host, const fs::path& root) {
  const auto relative = host.lexically_relative(root);
  if (relative.empty()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  // Every step is a real entry, none a link.
  fs::path at = root;
  for (const auto& part : relative) {
    if (part == ".") continue;
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec)) || ec) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tree tree;
  if (size == 0) return 0;
  // The first byte picks the way the walk opens, the rest is the path.
  DriveMap::UseOpener((data[0] & 1) != 0 ? WalkOpener::kPortable : WalkOpener::kBest);
  const auto path = fuzz::Text(fuzz::Bytes(data + 1, size - 1));

  const auto located = tree.drives.Locate(path);
  if (located.ok()) {
    fuzz::Require(IsInside(located.host, tree.root), "a resolved path lies inside the drive");
  } else {
    fuzz::Require(located.error == DosError::kFileNotFound ||
                      located.error == DosError::kPathNotFound,
                  "Locate fails with 02h or 03h");
  }

  const auto opened = tree.drives.Open(path);
  if (opened.ok()) {
    struct stat info {};
    fuzz::Require(::fstat(opened.file.fd(), &info) == 0 && S_ISREG(info.st_mode),
                  "an opened file is a regular file");
    fuzz::Require(tree.files.contains(InodeOf(info)), "an opened file is one of the drive's");
    fuzz::Require(located.ok() && located.kind == HostEntryKind::kFile,
                  "what opens is what Locate finds");
    struct stat named {};
    fuzz::Require(::lstat(located.host.c_str(), &named) == 0 && InodeOf(named) == InodeOf(info),
                  "the opened file is the one Locate names");
  } else {
    fuzz::Require(!opened.file.is_open(), "a failed open holds no file");
    fuzz::Require(opened.error == DosError::kFileNotFound ||
                      opened.error == DosError::kPathNotFound ||
                      opened.error == DosError::kAccessDenied,
                  "Open fails with 02h, 03h or 05h");
    if (located.ok() && located.kind == HostEntryKind::kFile) {
      fuzz::Require(false, "a file Locate finds opens");
    }
  }
  return 0;
}

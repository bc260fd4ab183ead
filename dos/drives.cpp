#include "dos/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "dos/upper_case.h"

// The kernel's beneath-only resolution is Linux's alone; elsewhere (Emscripten among
// them) the portable walk is all there is.
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && __has_include(<linux/openat2.h>) && \
    __has_include(<sys/syscall.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#if defined(SYS_openat2)
#define DEMOPACK_HAVE_OPENAT2 1
#endif
#endif

namespace demopack {

// --- HostFile ----------------------------------------------------------------------------

HostFile::~HostFile() {
  if (fd_ >= 0) ::close(fd_);
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

std::optional<std::size_t> HostFile::Read(std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const auto got = ::read(fd_, into.data() + done, into.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsRefusedInName(char c) {
  constexpr std::string_view kRefused = "\"*+,:;<=>?[]|";
  return static_cast<unsigned char>(c) < 0x20 || kRefused.find(c) != std::string_view::npos;
}

std::optional<std::size_t> DriveIndex(char letter) {
  if (!IsLetter(letter)) return std::nullopt;
  return static_cast<std::size_t>(dos::Upper(letter) - 'A');
}

std::string_view DropTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A component as DOS reads it: blanks padding the name or the extension dropped, and
// the full stop with them when the extension is empty ("DEMO  .MOD   " is "DEMO.MOD",
// "DEMO." is "DEMO"). "." and ".." stay as they are.
std::string Unpadded(std::string_view piece) {
  piece = DropTrailingBlanks(piece);
  if (piece == "." || piece == "..") return std::string(piece);
  const auto dot = piece.find('.');
  if (dot == std::string_view::npos) return std::string(piece);
  const auto name = DropTrailingBlanks(piece.substr(0, dot));
  const auto extension = piece.substr(dot + 1);
  if (extension.empty()) return std::string(name);
  return std::string(name) + "." + std::string(extension);
}

// A DOS path taken apart: the drive and the components left after "." and "..".
struct ParsedPath {
  DosError error = DosError::kNone;
  char drive = DriveMap::kDefaultDrive;
  std::vector<std::string> components;
  bool names_directory = false;
};

ParsedPath Parse(std::string_view dos_path) {
  ParsedPath parsed;
  auto fail = [&parsed] {
    parsed.error = DosError::kPathNotFound;
    return parsed;
  };
  if (dos_path.empty() || dos_path.size() > DriveMap::kMaxPathLength) return fail();
  for (char c : dos_path) {
    if (static_cast<unsigned char>(c) < 0x20) return fail();
  }

  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (!IsLetter(rest[0])) return fail();
    parsed.drive = dos::Upper(rest[0]);
    rest.remove_prefix(2);
  }

  // Split into components; a leading separator means the root (as does none).
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto stop = std::find_if(rest.begin() + static_cast<std::ptrdiff_t>(start), rest.end(),
                                   IsSeparator) -
                      rest.begin();
    pieces.push_back(rest.substr(start, static_cast<std::size_t>(stop) - start));
    if (static_cast<std::size_t>(stop) == rest.size()) break;
    start = static_cast<std::size_t>(stop) + 1;
  }
  if (!rest.empty() && IsSeparator(rest.front())) pieces.erase(pieces.begin());
  if (!pieces.empty() && pieces.back().empty()) {
    parsed.names_directory = true;
    pieces.pop_back();
  }

  for (const auto piece : pieces) {
    const auto name = Unpadded(piece);
    if (name.empty()) return fail();
    if (name == ".") continue;
    if (name == "..") {
      if (!parsed.components.empty()) parsed.components.pop_back();
      continue;
    }
    if (std::any_of(name.begin(), name.end(), IsRefusedInName)) return fail();
    parsed.components.push_back(name);
  }
  return parsed;
}

std::atomic<WalkOpener> g_opener{WalkOpener::kBest};
#if defined(DEMOPACK_HAVE_OPENAT2)
std::atomic<bool> g_kernel_lacks_openat2{false};
#endif

// Opens one entry of the folder `directory` without following a link.
int OpenStep(int directory, const std::string& name, int flags) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
#if defined(DEMOPACK_HAVE_OPENAT2)
  if (g_opener.load() == WalkOpener::kBest && !g_kernel_lacks_openat2.load()) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, directory, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // A kernel before 5.6, or one that filters the call, answers this way.
    if (errno != ENOSYS && errno != EPERM) return -1;
    if (errno == ENOSYS) g_kernel_lacks_openat2.store(true);
  }
#endif
  return ::openat(directory, name.c_str(), flags);
}

std::optional<HostEntryKind> KindAt(int directory, const std::string& name) {
  struct stat info {};
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode)) return HostEntryKind::kFile;
  if (S_ISDIR(info.st_mode)) return HostEntryKind::kDirectory;
  if (S_ISLNK(info.st_mode)) return std::nullopt;
  return HostEntryKind::kOther;
}

// The entry of the folder `directory` whose name matches `component`, symbolic links
// left out. The folder is read through a handle of its own, so nothing shares a
// reading position.
std::optional<std::string> FindEntry(int directory, std::string_view component) {
  const int own = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return std::nullopt;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    ::close(own);
    return std::nullopt;
  }
  std::optional<std::string> best;
  bool best_exact = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !dos::SameName(name, component)) continue;
    if (entry->d_type == DT_LNK) continue;
    if (entry->d_type == DT_UNKNOWN && !KindAt(own, std::string(name))) continue;
    const bool exact = name == component;
    if (!best || (exact && !best_exact) || (exact == best_exact && name < *best)) {
      best = std::string(name);
      best_exact = exact;
    }
  }
  ::closedir(listing);
  return best;
}

#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(O_PATH)
#define DEMOPACK_HAVE_PATH_HANDLES 1
bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

// Opens the entry `name` of the folder `directory` for reading when it is a regular
// file, and opens nothing else: a FIFO, a device node or a link renamed into its place
// is refused without being opened (opening a FIFO or a device has effects of its own:
// a writer waiting on the FIFO goes on, a device may act). Gives the handle, or -1
// with errno set (ELOOP for a link, EACCES for anything else but a regular file).
//
// On Linux the entry is first taken as a path handle (O_PATH: resolved, never opened),
// checked with fstat, and the file is then opened through /proc/self/fd/N. That reopen
// names the inode the path handle holds, not the entry's name, so a rename in the
// folder between the check and the open cannot put anything else under it; the opened
// handle is checked to be the same inode all the same. Without a path handle (another
// system, the page's build, or no /proc) the entry is opened without blocking, without
// following a link and without becoming a terminal, and refused after fstat: that can
// open a FIFO swapped in under a race, though never read from it.
int OpenRegularFile(int directory, const std::string& name) {
  constexpr int kRead = O_RDONLY | O_NOCTTY | O_CLOEXEC;
#if defined(DEMOPACK_HAVE_PATH_HANDLES)
  const int path_fd = OpenStep(directory, name, O_PATH);
  if (path_fd < 0) return -1;
  const HostFile path_handle(path_fd);
  struct stat checked {};
  if (::fstat(path_fd, &checked) != 0) return -1;
  if (S_ISLNK(checked.st_mode)) {  // O_PATH with O_NOFOLLOW holds a link as itself
    errno = ELOOP;
    return -1;
  }
  if (!S_ISREG(checked.st_mode)) {
    errno = EACCES;
    return -1;
  }
  const std::string through = "/proc/self/fd/" + std::to_string(path_fd);
  int fd = ::open(through.c_str(), kRead);
  if (fd < 0) {
    if (errno != ENOENT) return -1;
    // No /proc: the portable open below, checked against the same inode.
    fd = OpenStep(directory, name, kRead | O_NONBLOCK);
    if (fd < 0) return -1;
  }
  HostFile file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !SameInode(opened, checked)) {
    errno = EACCES;
    return -1;
  }
  return file.Release();
#else
  const int fd = OpenStep(directory, name, kRead | O_NONBLOCK);
  if (fd < 0) return -1;
  HostFile file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    errno = EACCES;
    return -1;
  }
  return file.Release();
#endif
}

}  // namespace

// Where a walk ended: the folder holding the last entry, opened, and that entry's
// name as the folder spells it (empty when the path names the root itself).
struct DriveMap::Walk {
  DosError error = DosError::kNone;
  std::shared_ptr<const HostFile> root;
  HostFile folder;  // open unless the last entry lies in the root
  std::string leaf;
  std::filesystem::path host;
  bool names_directory = false;

  int folder_fd() const { return folder.is_open() ? folder.fd() : root->fd(); }
};

DriveMap::Walk DriveMap::WalkTo(std::string_view dos_path) const {
  Walk walk;
  auto parsed = Parse(dos_path);
  if (parsed.error != DosError::kNone) {
    walk.error = parsed.error;
    return walk;
  }
  const auto& root = roots_[static_cast<std::size_t>(parsed.drive - 'A')];
  if (!root) {
    walk.error = DosError::kPathNotFound;
    return walk;
  }
  walk.root = root->directory;
  walk.host = root->path;
  walk.names_directory = parsed.names_directory;

  const auto& components = parsed.components;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    auto found = FindEntry(walk.folder_fd(), components[i]);
    if (!found) {
      walk.error = last ? DosError::kFileNotFound : DosError::kPathNotFound;
      return walk;
    }
    walk.host /= *found;
    if (last) {
      walk.leaf = std::move(*found);
      break;
    }
    const int next = OpenStep(walk.folder_fd(), *found, O_RDONLY | O_DIRECTORY);
    if (next < 0) {  // not a folder, or replaced by a link or a file since it was read
      walk.error = DosError::kPathNotFound;
      return walk;
    }
    walk.folder = HostFile(next);
  }
  return walk;
}

void DriveMap::Map(char letter, const std::filesystem::path& folder) {
  const auto index = DriveIndex(letter);
  if (!index) throw DriveRefused(std::string("not a drive letter: ") + letter);
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(folder, ec);
  auto refuse = [&] {
    return DriveRefused("drive " + std::string(1, dos::Upper(letter)) + ": \"" +
                                 folder.string() + "\" is not a folder");
  };
  if (ec) throw refuse();
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) throw refuse();
    throw DriveRefused("drive " + std::string(1, dos::Upper(letter)) + ": cannot open \"" +
                                folder.string() + "\": " + std::strerror(errno));
  }
  roots_[*index] = MappedRoot{canonical, std::make_shared<const HostFile>(fd)};
}

void DriveMap::MapOption(std::string_view option) {
  if (option.size() < 3 || option[1] != '=' || !IsLetter(option[0])) {
    throw DriveRefused("a drive is given as LETTER=FOLDER, e.g. C=demo, not \"" +
                                std::string(option) + "\"");
  }
  Map(option[0], std::filesystem::path(std::string(option.substr(2))));
}

void DriveMap::Unmap(char letter) {
  if (const auto index = DriveIndex(letter)) roots_[*index].reset();
}

std::optional<std::filesystem::path> DriveMap::Root(char letter) const {
  const auto index = DriveIndex(letter);
  if (!index || !roots_[*index]) return std::nullopt;
  return roots_[*index]->path;
}

void DriveMap::UseOpener(WalkOpener opener) { g_opener.store(opener); }

ResolvedPath DriveMap::Locate(std::string_view dos_path) const {
  auto walk = WalkTo(dos_path);
  if (walk.error != DosError::kNone) return ResolvedPath{walk.error, {}, HostEntryKind::kOther};
  HostEntryKind kind = HostEntryKind::kDirectory;
  if (!walk.leaf.empty()) {
    const auto found = KindAt(walk.folder_fd(), walk.leaf);
    // Gone, or become a link, since the folder was read.
    if (!found) return ResolvedPath{DosError::kFileNotFound, {}, HostEntryKind::kOther};
    kind = *found;
  }
  if (walk.names_directory && kind != HostEntryKind::kDirectory) {
    return ResolvedPath{DosError::kPathNotFound, {}, HostEntryKind::kOther};
  }
  return ResolvedPath{DosError::kNone, std::move(walk.host), kind};
}

std::optional<std::filesystem::path> DriveMap::Resolve(std::string_view dos_path) const {
  auto located = Locate(dos_path);
  if (!located.ok() || located.kind == HostEntryKind::kOther) return std::nullopt;
  return std::move(located.host);
}

OpenedFile DriveMap::Open(std::string_view dos_path) const {
  auto walk = WalkTo(dos_path);
  auto fail = [](DosError error) { return OpenedFile{error, HostFile()}; };
  if (walk.error != DosError::kNone) return fail(walk.error);
  if (walk.leaf.empty()) return fail(DosError::kAccessDenied);  // the root folder
  // What the entry looks like now: nothing but a regular file is even opened.
  const auto kind = KindAt(walk.folder_fd(), walk.leaf);
  if (!kind) return fail(DosError::kFileNotFound);
  if (walk.names_directory && *kind != HostEntryKind::kDirectory) {
    return fail(DosError::kPathNotFound);
  }
  if (*kind != HostEntryKind::kFile) return fail(DosError::kAccessDenied);

  const int fd = OpenRegularFile(walk.folder_fd(), walk.leaf);
  if (fd < 0) {
    // A link or nothing where the file was read a moment ago.
    return fail(errno == ENOENT || errno == ELOOP || errno == EXDEV ? DosError::kFileNotFound
                                                                     : DosError::kAccessDenied);
  }
  HostFile file(fd);
  return OpenedFile{DosError::kNone, std::move(file)};
}

std::optional<std::vector<std::uint8_t>> DriveMap::ReadFile(std::string_view dos_path,
                                                            std::size_t max_bytes) const {
  const auto opened = Open(dos_path);
  if (!opened.ok()) return std::nullopt;
  // One byte more than allowed tells a file that is too large. The first read asks
  // for the size the file has now (and one byte), so a small file costs one buffer
  // of its own size; a file that grows meanwhile is read on in chunks.
  const std::size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
  constexpr std::size_t kChunk = 64 * 1024;
  struct stat info {};
  std::size_t want = kChunk;
  if (::fstat(opened.file.fd(), &info) == 0 && info.st_size >= 0) {
    want = static_cast<std::size_t>(info.st_size) + 1;
  }
  std::vector<std::uint8_t> bytes;
  while (true) {
    const auto old_size = bytes.size();
    want = std::min(want, limit - old_size);
    bytes.resize(old_size + want);
    const auto got = opened.file.Read(std::span(bytes).subspan(old_size, want));
    if (!got) return std::nullopt;
    bytes.resize(old_size + *got);
    if (bytes.size() > max_bytes) return std::nullopt;
    if (*got < want || want == 0) break;
    want = kChunk;
  }
  return bytes;
}

}  // namespace demopack

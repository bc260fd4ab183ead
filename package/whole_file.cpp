/*
 * Writes a file under a temporary name and gives it its real one at the end, with the steps taken
 * relative to one folder descriptor. A WholeFile goes from its constructor through Write and Sync
 * to PutInPlace, after which TakeBack can undo the placing. Two fields hold its state: a negative
 * fd_ means finished, and an empty placed_as_ on an open file means still pending. The lock taken
 * in the constructor is what RemoveLeftovers tests from other runs, so the descriptor has to stay
 * open while the file is unfinished.
 */
#include "package/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace demopack::package {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".partial-";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTailLength = 6;

// ".NAME.partial-XXXXXX", the tail of letters and digits.
bool IsTemporaryName(std::string_view name) {
  // The least is 1 + 9 + 6 + 1 = 17 characters, as in ".a.partial-x7k2qz". The test also keeps the
  // subtractions below from wrapping round on short names.
  if (name.size() < 1 + kTemporaryMark.size() + kTailLength + 1 || name[0] != '.') return false;
  const auto tail = name.substr(name.size() - kTailLength);
  const auto mark =
      name.substr(name.size() - kTailLength - kTemporaryMark.size(), kTemporaryMark.size());
  return mark == kTemporaryMark && tail.find_first_not_of(kLetters) == std::string_view::npos;
}

// Inode numbers are unique only within one device, so both must match.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` still names the file open as `fd`.
bool StillNamed(int folder, const std::string& name, int fd) {
  struct stat open_one {
  }, named{};
  return ::fstat(fd, &open_one) == 0 &&
         ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(open_one, named);
}

FileError Failed(const char* doing, const fs::path& shown, int error) {
  return FileError(std::string(doing) + " " + shown.string() + ": " + std::strerror(error), error);
}

// Takes the file's lock; a file system without locks (an error other than EWOULDBLOCK)
// answers every process the same, and then nobody removes anyone's files.
bool Lock(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Stricter than Lock: here an error of any kind means no, because a file may be removed only when
// its lock was really obtained.
bool LocksWork(int fd) {
#if defined(__EMSCRIPTEN__)
  (void)fd;
  return false;  // its flock pretends to succeed
#else
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
#endif
}

}  // namespace

std::string WriteFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EFBIG:
      return "the file-size limit was reached";
    case ENOMEM:
      return "out of memory";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    default:
      return std::strerror(error);
  }
}

std::shared_ptr<const OpenFolder> OpenFolder::Open(const fs::path& path) {
  // An empty path opens the current folder, but the path is stored as given, so temporary_path_
  // then is the bare file name.
  const fs::path shown = path.empty() ? fs::path(".") : path;
  const int fd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, since building the message may change errno.
    const int error = errno;
    if (error == ENOTDIR) throw FileError(shown.string() + " is not a folder", error);
    throw FileError("cannot open " + shown.string() + ": " + std::strerror(error), error);
  }
  return std::make_shared<const OpenFolder>(fd, path);
}

OpenFolder::OpenFolder(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileIdentity> IdentityAt(const OpenFolder& folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

WholeFile::WholeFile(std::shared_ptr<const OpenFolder> folder, std::string name, fs::path shown)
    : folder_(std::move(folder)), name_(std::move(name)), shown_(std::move(shown)) {
  RemoveLeftovers(*folder_);
  std::random_device seed;
  std::minstd_rand pick(seed());
  const std::string prefix = "." + name_ + std::string(kTemporaryMark);
  // Both a name already taken and a file lost before its lock use up an attempt, so the loop ends
  // after 100 of them.
  for (int attempt = 0; fd_ < 0; ++attempt) {
    if (attempt >= 100) {
      throw FileError("cannot create " + shown_.string() + ": no free temporary name", EEXIST);
    }
    std::string candidate = prefix;
    for (std::size_t i = 0; i < kTailLength; ++i) candidate += kLetters[pick() % kLetters.size()];
    // O_EXCL makes the call fail on a name that exists, a link included, so nothing already there
    // is opened or emptied.
    const int fd = ::openat(folder_->fd(), candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw Failed("cannot create", shown_, errno);
    }
    // Another run's RemoveLeftovers may take the file between its making and its lock:
    // then it is no longer at its name, and another is made.
    if (Lock(fd) && StillNamed(folder_->fd(), candidate, fd)) {
      fd_ = fd;
      temporary_ = candidate;
    } else {
      ::close(fd);
    }
  }
  temporary_path_ = folder_->path() / temporary_;
}

WholeFile::~WholeFile() {
  Discard();
}

fs::path WholeFile::open_path() const {
#if defined(__EMSCRIPTEN__)
  return temporary_path_;
#else
  return "/proc/self/fd/" + std::to_string(fd_);
#endif
}

void WholeFile::Write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  // One write may take only part of the bytes: if 4096 of 10000 go through, the next starts at
  // offset 4096. An interrupted write is tried again.
  while (done < bytes.size()) {
    const auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      throw Failed("cannot write", shown_, errno);
    }
  }
}

void WholeFile::Sync() {
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
    throw Failed("cannot write", shown_, errno);
  // A close reports what the file system could not write (a network one flushes at
  // every close): one of a second descriptor, so the lock stays with the first.
  const int second = ::dup(fd_);
  if (second < 0 || ::close(second) != 0) throw Failed("cannot write", shown_, errno);
}

void WholeFile::PutInPlace(const std::string& name, bool replace, const fs::path& shown) {
  // Nothing here syncs the file, so a caller that wants the data on disk before the name appears
  // calls Sync first.
  if (!pending()) throw std::logic_error("output: " + shown.string() + " is no longer pending");
  const int at = folder_->fd();
  int error = 0;
  if (replace) {
    if (::renameat(at, temporary_.c_str(), at, name.c_str()) != 0) error = errno;
  } else {
    // If renamed is still false and error still 0 after the block below, this way of renaming is
    // not available and the link is tried.
    bool renamed = false;
#if defined(RENAME_NOREPLACE) && !defined(__EMSCRIPTEN__)
    if (::renameat2(at, temporary_.c_str(), at, name.c_str(), RENAME_NOREPLACE) == 0) {
      renamed = true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      error = errno;
    }
#endif
    // Where the file system cannot rename without replacing: a second name, which fails
    // when the name is taken, and then the first one goes.
    if (!renamed && error == 0) {
      if (::linkat(at, temporary_.c_str(), at, name.c_str(), 0) == 0) {
        ::unlinkat(at, temporary_.c_str(), 0);
      } else {
        error = errno;
      }
    }
    // Thrown before the Discard below, so the temporary file survives and the caller can try
    // another name.
    if (error == EEXIST) {
      throw NameTaken(shown.string() + " was made by something else while this file was written");
    }
  }
  if (error != 0) {
    // The reason is already in error, which the unlink and close inside Discard cannot alter.
    Discard();
    throw Failed("cannot write", shown, error);
  }
  // From here Discard leaves the name alone, but the descriptor stays open so that TakeBack can
  // recognise the file.
  placed_as_ = name;
}

bool WholeFile::TakeBack() {
  if (fd_ < 0 || placed_as_.empty() || !StillNamed(folder_->fd(), placed_as_, fd_)) return false;
  const int at = folder_->fd();
  // The temporary name is linked before the other is removed, so the file has a name throughout
  // and a failure here changes nothing. A file that PutInPlace replaced does not come back.
  if (::linkat(at, placed_as_.c_str(), at, temporary_.c_str(), 0) != 0) return false;
  ::unlinkat(at, placed_as_.c_str(), 0);
  placed_as_.clear();
  return true;
}

void WholeFile::Discard() noexcept {
  if (fd_ < 0) return;
  // The name goes while the lock is still held; Forget then closes the descriptor.
  if (placed_as_.empty()) ::unlinkat(folder_->fd(), temporary_.c_str(), 0);
  Forget();
}

void WholeFile::Forget() noexcept {
  ::close(fd_);  // the lock goes with it
  // Makes a second Discard, such as the destructor's, return at once.
  fd_ = -1;
  placed_as_.clear();
}

int WholeFile::RemoveLeftovers(const OpenFolder& folder) {
  // A descriptor of our own to read the folder with: closedir closes it.
  const int listing = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return 0;
  }
  // Names are gathered first because removing entries while readdir walks the folder could affect
  // what it still returns.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsTemporaryName(entry->d_name)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const auto& name : candidates) {
    // O_NONBLOCK keeps a named pipe with a matching name from holding up the open; O_NOFOLLOW
    // makes a link fail.
    const int fd =
        ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    const bool ours =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    // The name is checked after the lock is obtained, as it may have passed to another file since
    // the open. A living run's file fails at the lock and stays.
    if (ours && LocksWork(fd) && StillNamed(folder.fd(), name, fd) &&
        ::unlinkat(folder.fd(), name.c_str(), 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace demopack::package

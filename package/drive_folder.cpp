#include "package/drive_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "package/default_drive.h"
#include "package/whole_file.h"

namespace demopack::package {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDrivePrefix = "demopack-drive-";

// Removes a folder of this run's own (made by mkdtemp, so no one else's names are in
// it) holding one descriptor at a time: each folder's names are read and it is closed
// before anything in it is removed. For a process at its descriptor limit, where
// fs::remove_all keeps one open for every level it is in.
bool RemoveTreeFrugally(const fs::path& folder) {
  std::vector<std::pair<std::string, bool>> entries;  // name, whether a folder
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno == ENOENT;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_folder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(info.st_mode);
    }
    entries.emplace_back(name, is_folder);
  }
  ::closedir(dir);
  bool whole = true;
  for (const auto& [name, is_folder] : entries) {
    const fs::path item = folder / name;
    whole = (is_folder ? RemoveTreeFrugally(item) : ::unlink(item.c_str()) == 0) && whole;
  }
  return ::rmdir(folder.c_str()) == 0 && whole;
}

// An open descriptor, closed when it goes (for folders: nothing to lose on a close).
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens the folder `name` in the folder `at` without following a link.
int OpenFolderAt(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether `path` still names the folder open as `fd` (nothing renamed or put there since).
bool StillNames(int fd, const fs::path& path) {
  struct stat open_one {}, named {};
  return ::fstat(fd, &open_one) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

// A sync the file system cannot do at all (EINVAL, EROFS) is no error.
bool SyncFailed(int fd) { return ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS; }

// Writes all of `bytes` to `fd`, syncs it when asked and closes it; the first error
// on the way (errno), or 0.
int WriteAndClose(int fd, std::span<const std::uint8_t> bytes, bool sync) {
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    }
  }
  if (error == 0 && sync && SyncFailed(fd)) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::runtime_error CannotWrite(const fs::path& path, int error) {
  return std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
}

constexpr std::string_view kNothingWritten =
    " (nothing was written; export into a new or empty folder)";

// The folders and the file name of a DOS path: "SOUND\\MUSIC.INF" is {"SOUND", "MUSIC.INF"}.
std::vector<std::string> PartsOf(std::string_view dos_path) {
  std::vector<std::string> parts(1);
  for (const char c : dos_path) {
    if (c == '\\') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  for (const auto& part : parts) {
    if (part.empty() || part == "." || part == "..") {
      throw std::runtime_error("not a file name of a drive: " + std::string(dos_path));
    }
  }
  return parts;
}

}  // namespace

std::vector<DriveFile> DefaultDriveFiles(std::uint16_t port) {
  std::vector<DriveFile> files;
  for (const auto& file : DefaultDrive()) {
    DriveFile copy{std::string(file.dos_path), {file.bytes.begin(), file.bytes.end()}};
    if (copy.dos_path == "DEMO.BAT") {
      // The batch file's ORPHEA line names the card the machine has.
      const auto text = DemoBatch(port);
      copy.bytes.assign(text.begin(), text.end());
    }
    files.push_back(std::move(copy));
  }
  return files;
}

fs::path HostPathOf(const fs::path& folder, std::string_view dos_path) {
  std::string relative(dos_path);
  for (auto& c : relative) {
    if (c == '\\') c = '/';
  }
  return folder / relative;
}

void WriteFileChecked(const fs::path& path, std::span<const std::uint8_t> bytes,
                      FileDurability durability) {
  // Said in the words every output's failure is said in ("the file-size limit was
  // reached"), for a run whose temporary drive cannot be written.
  const auto failed = [&path](int error) {
    return std::runtime_error("cannot write " + path.string() + ": " + WriteFailure(error));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw failed(errno);
  const int error = WriteAndClose(fd, bytes, durability == FileDurability::kOnDisk);
  if (error != 0) throw failed(error);
}

void WriteDriveFiles(const fs::path& folder, const std::vector<DriveFile>& files,
                     FileDurability durability) {
  for (const auto& file : files) {
    const auto target = HostPathOf(folder, file.dos_path);
    fs::create_directories(target.parent_path());
    WriteFileChecked(target, file.bytes, durability);
  }
}

namespace {

// The files of an export: where each goes, and its folders and name in the export.
struct ExportPlan {
  std::vector<fs::path> targets;
  std::vector<std::vector<std::string>> parts;  // {"SOUND", "MUSIC.INF"}
};

ExportPlan PlanExport(const fs::path& folder, const std::vector<DriveFile>& files) {
  ExportPlan plan;
  for (const auto& file : files) {
    plan.targets.push_back(HostPathOf(folder, file.dos_path));
    plan.parts.push_back(PartsOf(file.dos_path));
  }
  return plan;
}

// Opens `folder` when it is there (an empty descriptor when it is not).
Descriptor OpenExportFolder(const fs::path& folder) {
  Descriptor top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) {
    if (errno == ENOTDIR) throw std::runtime_error(folder.string() + " is not a folder");
    if (errno != ENOENT) {
      throw std::runtime_error("cannot open " + folder.string() + ": " + std::strerror(errno));
    }
  }
  return top;
}

// Refuses the export before anything is written when one of its names is taken (a
// link to nowhere takes it too) or a folder on the way is a link or a file.
void CheckNamesFree(int top, const fs::path& folder, const std::vector<std::string>& parts) {
  Descriptor held;
  int at = top;
  fs::path shown = folder;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto& name = parts[k];
    shown /= name;
    struct stat info {};
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        throw std::runtime_error("cannot look at " + shown.string() + ": " + std::strerror(errno));
      }
      return;  // absent: so is everything below it
    }
    if (k + 1 == parts.size()) {
      throw std::runtime_error(shown.string() + " is already there" + std::string(kNothingWritten));
    }
    if (!S_ISDIR(info.st_mode)) {
      throw std::runtime_error(shown.string() + " is in the way: a " +
                               (S_ISLNK(info.st_mode) ? "link" : "file") + " where a folder goes" +
                               std::string(kNothingWritten));
    }
    held = Descriptor(OpenFolderAt(at, name));
    if (held.get() < 0) {
      throw std::runtime_error("cannot open " + shown.string() + ": " + std::strerror(errno));
    }
    at = held.get();
  }
}

// What an export made, in order, so that a failure can take it away again.
class ExportUndo {
 public:
  explicit ExportUndo(fs::path folder) : folder_(std::move(folder)) {}
  ExportUndo(const ExportUndo&) = delete;
  ExportUndo& operator=(const ExportUndo&) = delete;

  // Makes `folder` and the folders above it that are missing, and opens it.
  void MakeTop() {
    for (fs::path p = folder_; !p.empty(); p = p.parent_path()) {
      std::error_code error;
      if (fs::exists(fs::symlink_status(p, error)) || p == p.parent_path()) break;
      made_above_.push_back(p);
    }
    fs::create_directories(folder_);
    folders_.emplace("", OpenFolder::Open(folder_));
  }
  void AdoptTop(Descriptor top) {
    folders_.emplace("", std::make_shared<const OpenFolder>(top.release(), folder_));
  }

  // The folder of the export at `parts` (all but the file's name), made when missing;
  // its key in the list of open folders.
  std::string FolderOf(const std::vector<std::string>& parts) {
    std::string key;
    fs::path shown = folder_;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      const auto& name = parts[k];
      const int at = folders_.at(key)->fd();
      const std::string inner = key + "/" + name;
      shown /= name;
      if (folders_.count(inner) == 0) {
        if (::mkdirat(at, name.c_str(), 0755) == 0) {
          made_.push_back({key, name, true});
        } else if (errno != EEXIST) {
          throw std::runtime_error("cannot make " + shown.string() + ": " + std::strerror(errno));
        }
        const int opened = OpenFolderAt(at, name);
        if (opened < 0) {
          throw std::runtime_error("cannot open " + shown.string() + ": " + std::strerror(errno));
        }
        folders_.emplace(inner, std::make_shared<const OpenFolder>(opened, shown));
      }
      key = inner;
    }
    return key;
  }

  // Writes the file whole into the folder `key` and puts it in place, never replacing.
  void Place(const std::string& key, const std::string& name, std::span<const std::uint8_t> bytes,
             const fs::path& shown) {
    WholeFile file(folders_.at(key), name, shown);
    file.Write(bytes);
    file.Sync();
    try {
      file.PutInPlace(/*replace=*/false);
    } catch (const NameTaken&) {
      throw std::runtime_error(shown.string() + " was made by something else during the export");
    }
    made_.push_back({key, name, false});
  }

  // The new names themselves reach the disk with their folders.
  void SyncFolders() const {
    for (const auto& [key, opened] : folders_) {
      if (SyncFailed(opened->fd())) {
        throw CannotWrite(key.empty() ? folder_ : HostPathOf(folder_, key.substr(1)), errno);
      }
    }
  }

  void Undo() noexcept {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      ::unlinkat(folders_.at(it->in)->fd(), it->name.c_str(), it->is_folder ? AT_REMOVEDIR : 0);
    }
    folders_.clear();
    for (const auto& path : made_above_) ::rmdir(path.c_str());  // only while empty
  }

 private:
  struct Made {
    std::string in;  // the folder it is in, relative to the export's ("" for that itself)
    std::string name;
    bool is_folder;
  };
  fs::path folder_;
  std::vector<Made> made_;
  std::vector<fs::path> made_above_;  // the export's folder and its parents, when made here
  std::map<std::string, std::shared_ptr<const OpenFolder>> folders_;
};

}  // namespace

std::vector<fs::path> ExportDriveFiles(const fs::path& folder,
                                       const std::vector<DriveFile>& files) {
  const ExportPlan plan = PlanExport(folder, files);
  Descriptor top = OpenExportFolder(folder);
  if (top.get() >= 0) {
    for (const auto& parts : plan.parts) CheckNamesFree(top.get(), folder, parts);
  }
  ExportUndo export_undo(folder);
  try {
    if (top.get() < 0) {
      export_undo.MakeTop();
    } else {
      export_undo.AdoptTop(std::move(top));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto key = export_undo.FolderOf(plan.parts[i]);
      export_undo.Place(key, plan.parts[i].back(), files[i].bytes, plan.targets[i]);
    }
    export_undo.SyncFolders();
  } catch (...) {
    export_undo.Undo();
    throw;
  }
  return plan.targets;
}

TemporaryDrive::TemporaryDrive(const std::vector<DriveFile>& files, const fs::path& parent,
                               FolderWatch* watch)
    : watch_(watch) {
  RemoveLeftovers(parent);
  // The folder is locked before it is filled. Another run's RemoveLeftovers may find it
  // in the moment between its making and its lock and take it away: then it is no
  // longer the folder at its name, and another is made.
  for (int attempt = 0; lock_fd_ < 0; ++attempt) {
    std::string pattern =
        (parent / (std::string(kDrivePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a folder for a drive in " + parent.string() + ": " +
                               std::strerror(errno));
    }
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      ::rmdir(pattern.c_str());
      if (error == ENOENT && attempt < 16) continue;  // taken away before it could be opened
      throw std::runtime_error("cannot open the folder for a drive " + pattern + ": " +
                               std::strerror(error));
    }
    // A file system without locks (flock failing otherwise than EWOULDBLOCK) gives
    // every other run the same answer, and they leave the folder alone.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!taken && StillNames(fd, pattern)) {
      lock_fd_ = fd;
      path_ = pattern;
    } else {
      ::close(fd);
      if (attempt >= 16) {
        throw std::runtime_error("cannot keep a folder for a drive in " + parent.string());
      }
    }
  }
  if (watch_ != nullptr) watch_->Made(path_);
  try {
    WriteDriveFiles(path_, files, FileDurability::kForThisRun);
  } catch (...) {
    RemoveFolder();
    throw;
  }
}

TemporaryDrive::~TemporaryDrive() { RemoveFolder(); }

void TemporaryDrive::RemoveFolder() noexcept {
  std::error_code error;
  fs::remove_all(path_, error);
  ::close(lock_fd_);  // the lock goes with the folder
  // Walking the folder takes descriptors of its own: at the process's limit the first
  // try can fail for want of them.
  if (error) RemoveTreeFrugally(path_);
  if (watch_ != nullptr) watch_->Removed(path_);
}

int TemporaryDrive::RemoveLeftovers(const fs::path& parent) {
#if defined(__EMSCRIPTEN__)
  // The page's file system lives in memory and starts empty, so nothing is left over
  // there; and its flock pretends to succeed, which would take the page's own drives.
  (void)parent;
  return 0;
#else
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kDrivePrefix, 0) != 0) continue;
    const std::string rest = name.substr(kDrivePrefix.size());
    long pid = 0;
    const auto [at, bad] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (bad != std::errc{} || at == rest.data() || *at != '-' || pid <= 0) continue;
    // The process id in the name says nothing here: in another PID namespace a live
    // run's id may be free or another process's. The lock says whether a run holds it.
    const Descriptor folder(
        ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) continue;  // a link, or not a folder
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
      continue;
    }
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live run's
    if (!StillNames(folder.get(), it->path())) continue;
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  return removed;
#endif
}

}  // namespace demopack::package

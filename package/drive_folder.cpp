#include "package/drive_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "content/default_drive.h"

namespace demopack::package {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kDrivePrefix = "demopack-drive-";
}  // namespace

std::vector<DriveFile> DefaultDriveFiles(std::uint16_t port) {
  std::vector<DriveFile> files;
  for (const auto& file : content::DefaultDrive()) {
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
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
  if (error == 0 && durability == FileDurability::kOnDisk && ::fsync(fd) != 0 && errno != EINVAL &&
      errno != EROFS) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
  }
}

void WriteDriveFiles(const fs::path& folder, const std::vector<DriveFile>& files,
                     FileDurability durability) {
  for (const auto& file : files) {
    const auto target = HostPathOf(folder, file.dos_path);
    fs::create_directories(target.parent_path());
    WriteFileChecked(target, file.bytes, durability);
  }
}

TemporaryDrive::TemporaryDrive(const std::vector<DriveFile>& files, const fs::path& parent,
                               FolderWatch* watch)
    : watch_(watch) {
  RemoveLeftovers(parent);
  std::string pattern =
      (parent / (std::string(kDrivePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for a drive in " + parent.string() + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
  if (watch_ != nullptr) watch_->Made(path_);
  try {
    WriteDriveFiles(path_, files, FileDurability::kForThisRun);
  } catch (...) {
    if (watch_ != nullptr) watch_->Removed(path_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    throw;
  }
}

TemporaryDrive::~TemporaryDrive() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (watch_ != nullptr) watch_->Removed(path_);
}

int TemporaryDrive::RemoveLeftovers(const fs::path& parent) {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kDrivePrefix, 0) != 0) continue;
    const std::string rest = name.substr(kDrivePrefix.size());
    long pid = 0;
    const auto [at, bad] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (bad != std::errc{} || at == rest.data() || *at != '-' || pid <= 0) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid()) {
      continue;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  return removed;
}

}  // namespace demopack::package

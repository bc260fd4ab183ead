#include "host/video_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "host/video_module_abi.h"

#ifndef DEMOPACK_VIDEO_MODULE_FROM_BINDIR
#error "the build says where the module is installed, relative to the binary's folder"
#endif

namespace demopack::host {
namespace {

namespace fs = std::filesystem;

struct ModuleState {
  std::mutex mutex;
  fs::path test_folder;                 // empty: beside the binary, then the prefix's
  const VideoModuleEntry* entry = nullptr;
  std::optional<std::string> failure;   // the first load's error, given again
};

ModuleState& State() {
  static ModuleState state;  // built on first use: tests may set a folder before main
  return state;
}

[[noreturn]] void Fail(const fs::path& where, const std::string& reason) {
  throw VideoModuleError("the video encoder module " + where.string() +
                         " could not be loaded: " + reason);
}

// Why `path` must not be trusted, or empty: someone other than root and this user owns
// it, or others may write it. A folder that others may write is trusted only when it
// is sticky, as /tmp is: then nobody can rename or remove what another user put there.
// `what` names it in the reason: "it", "its folder", "a folder above it".
std::string Untrusted(const fs::path& path, const struct stat& st, const std::string& what) {
  const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return what + " belongs to another user (" + path.string() + ")";
  }
  if ((st.st_mode & S_IWOTH) != 0 && !sticky) {
    return what + " can be written by anyone (" + path.string() + ")";
  }
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != getegid() && !sticky) {
    return what + " can be written by another group (" + path.string() + ")";
  }
  return {};
}

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens the module file `real` (a path without links) by walking to it from the root
// one name at a time, never following a link, each folder checked on its open
// descriptor and the file checked by fstat on the descriptor that is loaded: nothing
// renamed between the checks and the load can put another file in its place. Returns
// the file's descriptor.
int OpenChecked(const fs::path& shown, const fs::path& real) {
  Descriptor at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) Fail(shown, std::string("/: ") + std::strerror(errno));
  fs::path walked = "/";
  std::vector<std::string> names;
  for (const auto& part : real.relative_path()) names.push_back(part.string());
  if (names.empty()) Fail(shown, "it is not a regular file");
  for (std::size_t i = 0;; ++i) {
    struct stat st {};
    if (::fstat(at.get(), &st) != 0) Fail(shown, std::strerror(errno));
    const bool own_folder = i + 1 == names.size();
    if (const auto why = Untrusted(walked, st, own_folder ? "its folder" : "a folder above it");
        !why.empty()) {
      Fail(shown, why);
    }
    if (own_folder) break;
    walked /= names[i];
    Descriptor next(::openat(at.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) Fail(shown, walked.string() + ": " + std::strerror(errno));
    at = std::move(next);
  }
  // O_NONBLOCK: a FIFO put at the name is refused below instead of waited on.
  Descriptor file(::openat(at.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    Fail(shown, errno == ELOOP ? "it changed into a link while it was opened" : std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) Fail(shown, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail(shown, "it is not a regular file");
  if (const auto why = Untrusted(real, st, "it"); !why.empty()) Fail(shown, why);
  return file.release();
}

// The module file to load: the first place of the lookup where a file of that name
// exists. Throws when there is none.
fs::path Locate(const fs::path& test_folder) {
  std::vector<fs::path> places;
  if (!test_folder.empty()) {
    places.push_back(test_folder);
  } else {
    std::error_code error;
    const fs::path binary = fs::read_symlink("/proc/self/exe", error);
    if (error) {
      Fail(kVideoModuleFile, "the running binary cannot be found (/proc/self/exe: " +
                                 error.message() + ")");
    }
    places.push_back(binary.parent_path());
    places.push_back((binary.parent_path() / DEMOPACK_VIDEO_MODULE_FROM_BINDIR).lexically_normal());
  }
  for (const fs::path& place : places) {
    const fs::path file = place / kVideoModuleFile;
    struct stat st {};
    if (lstat(file.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return file;
  }
  const std::string where = places.size() == 1 ? "not in " + places[0].string()
                                                : "neither in " + places[0].string() +
                                                      " nor in " + places[1].string();
  Fail(kVideoModuleFile, "it is " + where + " (only videos need it)");
}

const VideoModuleEntry* Load(const fs::path& test_folder) {
  const fs::path file = Locate(test_folder);
  std::error_code error;
  const fs::path real = fs::canonical(file, error);
  if (error) Fail(file, error.message());
  const Descriptor opened(OpenChecked(file, real));

  // The file already open and checked, by its descriptor: dlopen opens the same file
  // again through /proc, whatever is at its name by now.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(opened.get());
  void* handle = dlopen(by_descriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::string reason = dlerror();
    // dlerror begins with the file's name, which the line gives already.
    for (const std::string& name : {by_descriptor, real.string()}) {
      const std::string prefix = name + ": ";
      if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    }
    Fail(file, reason);
  }
  // Never closed: FFmpeg's threads and its static data outlive any one recording.
  dlerror();
  void* symbol = dlsym(handle, kVideoModuleSymbol);
  if (symbol == nullptr) {
    Fail(file, std::string("it has no ") + kVideoModuleSymbol +
                   " entry, so it is not a demopack video encoder module");
  }
  VideoModuleEntryFunction function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol));
  std::memcpy(&function, &symbol, sizeof(function));
  const VideoModuleEntry* entry = function();
  if (entry == nullptr) Fail(file, "its entry is empty");
  if (entry->interface_number != kVideoModuleInterface) {
    Fail(file, "it is built for another version of demopack (module interface " +
                   std::to_string(entry->interface_number) + ", this demopack's " +
                   std::to_string(kVideoModuleInterface) + ")");
  }
  if (entry->options_size != sizeof(VideoOptions) || entry->string_size != sizeof(std::string) ||
      entry->open == nullptr || entry->probe == nullptr) {
    Fail(file, "it is built from other sources than this demopack (its video options differ)");
  }
  return entry;
}

const VideoModuleEntry& Entry() {
  ModuleState& state = State();
  const std::lock_guard lock(state.mutex);
  if (state.entry == nullptr) {
    if (state.failure) throw VideoModuleError(*state.failure);
    try {
      state.entry = Load(state.test_folder);
    } catch (const VideoModuleError& e) {
      state.failure = e.what();
      throw;
    }
  }
  return *state.entry;
}

}  // namespace

void LoadVideoModule() { Entry(); }

std::unique_ptr<VideoSink> OpenVideo(const std::string& path, const VideoOptions& options) {
  return Entry().open(path, options);
}

VideoFileFacts ProbeVideo(const std::string& path) { return Entry().probe(path); }

void SetVideoModuleFolderForTesting(const std::filesystem::path& folder) {
  ModuleState& state = State();
  const std::lock_guard lock(state.mutex);
  state.test_folder = folder;
  state.entry = nullptr;
  state.failure.reset();
}

}  // namespace demopack::host

#include "host/video_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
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

// Why `path` (a file or its folder) must not be trusted, or empty: someone other than
// root and this user owns it or may write it.
std::string Untrusted(const fs::path& path, const struct stat& st, bool folder) {
  const char* what = folder ? "its folder" : "it";
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return std::string(what) + " belongs to another user (" + path.string() + ")";
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    return std::string(what) + " can be written by anyone (" + path.string() + ")";
  }
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != getegid()) {
    return std::string(what) + " can be written by another group (" + path.string() + ")";
  }
  return {};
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
  struct stat st {};
  if (stat(real.c_str(), &st) != 0) Fail(file, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail(file, "it is not a regular file");
  if (const auto why = Untrusted(real, st, false); !why.empty()) Fail(file, why);
  struct stat folder {};
  if (stat(real.parent_path().c_str(), &folder) != 0) Fail(file, std::strerror(errno));
  if (const auto why = Untrusted(real.parent_path(), folder, true); !why.empty()) Fail(file, why);

  // A path with a slash: dlopen looks nowhere else for it.
  void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::string reason = dlerror();
    // dlerror begins with the file's name, which the line gives already.
    const std::string prefix = real.string() + ": ";
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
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
      entry->open == nullptr) {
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

void SetVideoModuleFolderForTesting(const std::filesystem::path& folder) {
  ModuleState& state = State();
  const std::lock_guard lock(state.mutex);
  state.test_folder = folder;
  state.entry = nullptr;
  state.failure.reset();
}

}  // namespace demopack::host

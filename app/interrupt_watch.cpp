#include "app/interrupt_watch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

namespace demopack::app {

namespace fs = std::filesystem;

namespace {

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, s);
  return set;
}

// What the watcher thread acts on. Made once and never destroyed: the thread lives
// until the process ends, static destructors included.
struct WatchState {
  std::mutex lock;
  pid_t pid = 0;                               // the process the watcher runs in
  int signal_fd = -1;
  std::function<void()> stop;                  // stops the run under way, if any
  std::atomic<bool>* interrupted = nullptr;    // its InterruptWatch's flag
  struct Folder {
    pid_t owner;  // a forked child leaves its parent's folders alone
    fs::path path;
    bool operator==(const Folder&) const = default;
  };
  std::vector<Folder> folders;
};

WatchState& State() {
  static auto* state = new WatchState;
  return *state;
}

[[noreturn]] void EndAtOnce(WatchState& state) {
  for (const auto& folder : state.folders) {
    std::error_code ignored;
    if (folder.owner == ::getpid()) fs::remove_all(folder.path, ignored);
  }
  static constexpr char kMessage[] = "\ndemopack: stopped at once\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(130);
}

void Watch(int signal_fd) {
  for (;;) {
    signalfd_siginfo info{};
    const auto got = ::read(signal_fd, &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info)) {
      if (got < 0 && errno != EINTR && errno != EAGAIN) return;
      continue;
    }
    auto& state = State();
    std::lock_guard lock(state.lock);
    if (state.stop && !state.interrupted->exchange(true)) {
      state.stop();
      continue;
    }
    EndAtOnce(state);
  }
}

// Starts the watcher in this process if it has none yet (a forked child has none).
// Call with the state locked.
void StartWatcher(WatchState& state) {
  if (state.pid == ::getpid()) return;
  BlockInterruptSignals();
  const sigset_t set = InterruptSignals();
  const int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot watch for Ctrl+C");
  state.stop = nullptr;
  state.interrupted = nullptr;
  // A small stack of its own: the watcher reads signals and removes folders, and a
  // thread with the default stack (8 MiB of address space) may not start at all in a
  // process with a tight memory limit.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* watched) -> void* {
        Watch(static_cast<int>(reinterpret_cast<std::intptr_t>(watched)));
        return nullptr;
      },
      reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    ::close(fd);
    throw std::system_error(started, std::generic_category(), "cannot watch for Ctrl+C");
  }
  state.signal_fd = fd;
  state.pid = ::getpid();
}

}  // namespace

void BlockInterruptSignals() {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StartInterruptWatcher() {
  auto& state = State();
  std::lock_guard lock(state.lock);
  StartWatcher(state);
}

void RegisterFolderToRemove(const fs::path& folder) {
  auto& state = State();
  std::lock_guard lock(state.lock);
  state.folders.push_back({::getpid(), folder});
}

void UnregisterFolderToRemove(const fs::path& folder) {
  auto& state = State();
  std::lock_guard lock(state.lock);
  const auto it = std::find(state.folders.begin(), state.folders.end(),
                            WatchState::Folder{::getpid(), folder});
  if (it != state.folders.end()) state.folders.erase(it);
}

InterruptWatch::InterruptWatch(Machine& machine)
    : InterruptWatch([&machine] { machine.RequestStop(); }) {}

InterruptWatch::InterruptWatch(std::function<void()> stop) {
  auto& state = State();
  std::lock_guard lock(state.lock);
  StartWatcher(state);
  state.stop = std::move(stop);
  state.interrupted = &interrupted_;
}

InterruptWatch::~InterruptWatch() {
  auto& state = State();
  std::lock_guard lock(state.lock);
  if (state.interrupted == &interrupted_) {
    state.stop = nullptr;
    state.interrupted = nullptr;
  }
}

}  // namespace demopack::app

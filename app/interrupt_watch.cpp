#include "app/interrupt_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>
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

std::mutex& FoldersLock() {
  static std::mutex lock;
  return lock;
}

std::vector<fs::path>& Folders() {
  static std::vector<fs::path> folders;
  return folders;
}

[[noreturn]] void EndAtOnce() {
  {
    std::lock_guard lock(FoldersLock());
    for (const auto& folder : Folders()) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }
  static constexpr char kMessage[] = "\ndemopack: stopped at once\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(130);
}

}  // namespace

void BlockInterruptSignals() {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void RegisterFolderToRemove(const fs::path& folder) {
  std::lock_guard lock(FoldersLock());
  Folders().push_back(folder);
}

void UnregisterFolderToRemove(const fs::path& folder) {
  std::lock_guard lock(FoldersLock());
  auto& folders = Folders();
  const auto it = std::find(folders.begin(), folders.end(), folder);
  if (it != folders.end()) folders.erase(it);
}

InterruptWatch::InterruptWatch(Machine& machine) : machine_(machine) {
  // A signalfd only sees signals that no thread takes in the ordinary way; threads
  // started after main()'s BlockInterruptSignals() have them blocked already.
  BlockInterruptSignals();
  const sigset_t set = InterruptSignals();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    const int error = errno;
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    throw std::system_error(error, std::generic_category(), "cannot watch for Ctrl+C");
  }
  watcher_ = std::thread([this] { Watch(); });
}

void InterruptWatch::Watch() {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;  // the run is over
    if (fds[0].revents == 0) continue;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    if (interrupted_.exchange(true)) EndAtOnce();  // the second signal
    machine_.RequestStop();
  }
}

InterruptWatch::~InterruptWatch() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  watcher_.join();
  ::close(signal_fd_);
  ::close(wake_fd_);
  // A write to a closed pipe leaves a SIGPIPE pending for the writing thread alone,
  // where no signalfd of another thread sees it; the run has dealt with the pipe, so
  // it is dropped rather than delivered when the signals are unblocked.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec now{0, 0};
  while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace demopack::app

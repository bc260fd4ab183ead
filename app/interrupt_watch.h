#pragma once
// Ctrl+C, termination requests, a closed terminal (SIGHUP) and a closed output pipe
// (SIGPIPE) end a run cleanly: the machine is asked to stop, the running program
// unwinds, and the session still writes its outputs and removes its temporary drives.
// A second such signal ends the program at once (status 130), removing the temporary
// drives first.

#include <atomic>
#include <filesystem>
#include <thread>

#include "machine/machine.h"

namespace demopack::app {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE for the calling thread and every thread
// started after it, so that only an InterruptWatch receives them. Call first thing in
// main(), before any thread starts.
void BlockInterruptSignals();

// Folders removed when a second signal ends the program at once (the temporary drives
// of a run). Registering twice is harmless; removal of an unregistered one too.
void RegisterFolderToRemove(const std::filesystem::path& folder);
void UnregisterFolderToRemove(const std::filesystem::path& folder);

// While it lives, the first of those signals asks `machine` to stop and a second one
// ends the process. It wakes the moment it is destroyed, and leaves the four signals
// unblocked in the thread that destroys it, so a signal after the run is never held
// back: it ends the program as it would any other.
class InterruptWatch {
 public:
  explicit InterruptWatch(Machine& machine);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return interrupted_.load(); }

 private:
  void Watch();

  Machine& machine_;
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> interrupted_{false};
  std::thread watcher_;
};

}  // namespace demopack::app

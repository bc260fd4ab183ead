#pragma once
// Ctrl+C, termination requests, a closed terminal (SIGHUP) and a closed output pipe
// (SIGPIPE) end a run cleanly: the machine is asked to stop, the running program
// unwinds, and the session still writes its outputs and removes its temporary drives.
//
// The four signals are blocked in every thread and taken by one watcher thread of the
// process (through a signalfd). main() starts it first thing, before anything can block
// (a FIFO opened for reading or writing, a wait for a terminal); an InterruptWatch
// starts it too where nobody has yet. What a signal does depends on the moment:
//   - during a run (an InterruptWatch lives), the first one stops the machine;
//   - a second one during that run, or any one outside a run, ends the program at
//     once with status 130, after removing the registered temporary drives.
// So a signal is never held back: there is always someone who acts on it.

#include <atomic>
#include <filesystem>
#include <functional>

#include "machine/machine.h"

namespace demopack::app {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE for the calling thread and every thread
// started after it, so that only the watcher receives them. Call first thing in
// main(), before any thread starts.
void BlockInterruptSignals();

// Blocks those signals (as BlockInterruptSignals) and starts this process's watcher if
// it has none yet, so that from here on a signal outside a run ends the program at
// once. Throws std::system_error when the watcher cannot be started.
void StartInterruptWatcher();

// Folders (or files) removed when a signal ends the program at once: the temporary
// drives of a run, an output being written. Registering twice is harmless; removing an
// unregistered one too.
void RegisterFolderToRemove(const std::filesystem::path& folder);
void UnregisterFolderToRemove(const std::filesystem::path& folder);

// While it lives, the first of those signals asks `machine` to stop. One run is
// watched at a time. Building and destroying one costs no waiting: the watcher thread
// stays for the life of the process.
class InterruptWatch {
 public:
  explicit InterruptWatch(Machine& machine);
  // The same for a run of several machines: `stop` asks them all to stop (on the
  // watcher's thread).
  explicit InterruptWatch(std::function<void()> stop);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return interrupted_.load(); }

 private:
  std::atomic<bool> interrupted_{false};
};

}  // namespace demopack::app

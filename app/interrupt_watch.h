#pragma once
// Ctrl+C and termination requests end a run cleanly: the machine is asked to stop, the
// running program unwinds, and the session still writes its outputs and removes its
// temporary drive.

#include <atomic>
#include <thread>

#include "machine/machine.h"

namespace demopack::app {

// Blocks SIGINT and SIGTERM for the calling thread and every thread started after it,
// so that only an InterruptWatch receives them. Call first thing in main().
void BlockInterruptSignals();

// While it lives, a SIGINT or SIGTERM asks `machine` to stop.
class InterruptWatch {
 public:
  explicit InterruptWatch(Machine& machine);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return interrupted_.load(); }

 private:
  Machine& machine_;
  std::atomic<bool> done_{false};
  std::atomic<bool> interrupted_{false};
  std::thread watcher_;
};

}  // namespace demopack::app

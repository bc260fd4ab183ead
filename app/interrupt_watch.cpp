#include "app/interrupt_watch.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace demopack::app {

namespace {
sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void BlockInterruptSignals() {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptWatch::InterruptWatch(Machine& machine) : machine_(machine) {
  watcher_ = std::thread([this] {
    const sigset_t set = InterruptSignals();
    const timespec step{0, 100'000'000};  // look at done_ ten times a second
    while (!done_.load()) {
      if (sigtimedwait(&set, nullptr, &step) > 0) {
        interrupted_ = true;
        machine_.RequestStop();
        return;
      }
    }
  });
}

InterruptWatch::~InterruptWatch() {
  done_ = true;
  watcher_.join();
}

}  // namespace demopack::app

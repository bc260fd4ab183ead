#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "app/interrupt_watch.h"
#include "screen/screen.h"

namespace demopack::app {
namespace {

TEST(InterruptWatch, CtrlCStopsARunningProgram) {
  BlockInterruptSignals();  // as main() does, before the watcher's thread starts
  Machine machine;
  InterruptWatch watch(machine);
  std::thread sender([] { ::kill(::getpid(), SIGINT); });
  bool stopped = false;
  try {
    for (;;) screen::WaitRetraceEnd(machine);  // a program that never ends by itself
  } catch (const MachineStopped&) {
    stopped = true;
  }
  sender.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(watch.interrupted());
}

TEST(InterruptWatch, QuietRunIsNotInterrupted) {
  BlockInterruptSignals();
  Machine machine;
  {
    InterruptWatch watch(machine);
    screen::WaitFrames(machine, 10);
    EXPECT_FALSE(watch.interrupted());
  }
  EXPECT_FALSE(machine.stop_requested());
}

}  // namespace
}  // namespace demopack::app

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "app/interrupt_watch.h"
#include "screen/screen.h"
#include "testing/scratch_folder.h"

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

TEST(InterruptWatch, EverySignalThatEndsARunIsTaken) {
  for (int signal : {SIGTERM, SIGHUP, SIGPIPE}) {
    BlockInterruptSignals();
    Machine machine;
    InterruptWatch watch(machine);
    ::kill(::getpid(), signal);
    EXPECT_THROW(
        for (;;) screen::WaitRetraceEnd(machine), MachineStopped) << signal;
    EXPECT_TRUE(watch.interrupted()) << signal;
  }
}

// In a child process: a run that ends, then a Ctrl+C.
[[noreturn]] void CtrlCAfterTheRun() {
  BlockInterruptSignals();
  {
    Machine machine;
    InterruptWatch watch(machine);
    screen::WaitFrames(machine, 2);
  }
  ::kill(::getpid(), SIGINT);
  for (;;) std::this_thread::yield();
}

TEST(InterruptWatchDeathTest, ASignalOutsideARunEndsTheProgramAtOnce) {
  EXPECT_EXIT(CtrlCAfterTheRun(), ::testing::ExitedWithCode(130), "stopped at once");
}

// In a child process: a run that ignores the first Ctrl+C; the second one ends it.
[[noreturn]] void IgnoreTheFirstCtrlC(const std::filesystem::path& drive) {
  BlockInterruptSignals();
  Machine machine;
  RegisterFolderToRemove(drive);
  InterruptWatch watch(machine);
  ::kill(::getpid(), SIGINT);
  while (!machine.stop_requested()) std::this_thread::yield();
  ::kill(::getpid(), SIGINT);
  for (;;) std::this_thread::yield();
}

TEST(InterruptWatchDeathTest, SecondSignalEndsTheProgramAtOnceAndRemovesTheDrives) {
  test::ScratchFolder folder;
  const auto drive = folder.File("drive");
  std::filesystem::create_directories(drive / "SOUND");
  EXPECT_EXIT(IgnoreTheFirstCtrlC(drive), ::testing::ExitedWithCode(130), "stopped at once");
  EXPECT_FALSE(std::filesystem::exists(drive));
}

}  // namespace
}  // namespace demopack::app

// The demopack command under the host's limits: a file-size limit, too few file
// descriptors, too little address space, and a second Ctrl+C while an output is still
// being written. Each ends with one line saying why, status 1 (130 for the signal),
// and leaves no output, whole or half, behind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/interrupt_watch.h"
#include "host/output_file.h"
#include "testing/demopack_process.h"
#include "testing/scratch_folder.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DEMOPACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DEMOPACK_SANITIZED 1
#endif
#endif

namespace demopack::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kPatience;
using test::Limit;
using test::LimitedCommand;

// The names in `folder` besides the command's standard output and error.
std::vector<std::string> Left(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteRandom(const fs::path& path, std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A module output that the file-size limit cuts short is removed, and the limit ends
// the write, not the program: one line, status 1.
TEST(Limits, AModuleOutputCutShortByTheFileSizeLimitIsRemoved) {
  struct Case {
    const char* command;
    const char* in;
  };
  for (const Case c : {Case{"pack", "image.bin"}, Case{"unpack", "MUSIC.INF"}}) {
    SCOPED_TRACE(c.command);
    test::ScratchFolder folder;
    // Random bytes hardly compress: both the module and the image are over 16 KiB.
    WriteRandom(folder.File("image.bin"), 20000);
    {
      LimitedCommand pack({"module", "pack", "image.bin", "MUSIC.INF"}, folder.path());
      ASSERT_TRUE(pack.started());
      ASSERT_EQ(pack.ExitStatus(), 0) << pack.ErrorText();
    }
    fs::remove(folder.File(std::string(c.command) == "pack" ? "MUSIC.INF" : "image.bin"));
    const auto before = Left(folder.path());

    LimitedCommand command({"module", c.command, c.in, "out.bin"}, folder.path(),
                           {{RLIMIT_FSIZE, 4096}});
    ASSERT_TRUE(command.started());
    EXPECT_EQ(command.ExitStatus(), 1);
    EXPECT_EQ(command.ErrorText(), "demopack: cannot write out.bin: the file-size limit was reached\n");
    EXPECT_EQ(Left(folder.path()), before) << "no output, whole, half or temporary";
  }
}

// A run whose temporary drive the file-size limit cuts short says so in the usual
// words, and leaves no folder behind.
TEST(Limits, ATemporaryDriveCutShortIsSaidInTheUsualWords) {
  test::ScratchFolder folder;
  LimitedCommand command({"run", "--headless", "REM"}, folder.path(), {{RLIMIT_FSIZE, 4096}});
  ASSERT_TRUE(command.started());
  EXPECT_EQ(command.ExitStatus(), 1);
  const std::string said = command.ErrorText();
  EXPECT_EQ(said.rfind("demopack: cannot write " + folder.path().string() + "/demopack-drive-", 0), 0u) << said;
  EXPECT_TRUE(said.ends_with(": the file-size limit was reached\n")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(Left(folder.path()), std::vector<std::string>{});
}

// A video recording whose capture or WAV the file-size limit cuts short fails with
// the line that names that output, and takes the video with it: no file, whole, half
// or temporary, is left of the recording. The limit falls during the run, or on the
// output's last byte, which is written when the run has ended (the capture's closing
// frame, the WAV's last samples and its header's sizes).
TEST(Limits, AVideoRecordWhoseOtherOutputIsCutShortLeavesNoVideo) {
  // RECFILL then LOGOSHOW ends on a closing frame; the whole outputs, measured.
  const std::vector<std::string> two = {"RECFILL", "LOGOSHOW"};
  test::ScratchFolder whole;
  std::vector<std::string> run = {"run", "--headless", "--capture", "run.cap", "--wav", "run.wav"};
  run.insert(run.end(), two.begin(), two.end());
  LimitedCommand measure(run, whole.path());
  ASSERT_TRUE(measure.started());
  ASSERT_EQ(measure.ExitStatus(), 0) << measure.ErrorText();
  const auto whole_size = [&](const char* name) { return fs::file_size(whole.File(name)); };

  struct Case {
    const char* output;
    const char* name;
    rlim_t limit;  // bytes: reached by that output long before the video could be
    std::vector<std::string> commands;
    const char* why;  // after the name
  };
  const Case cases[] = {
      {"--capture", "run.cap", 2 << 20, {"RECFILL"}, ""},
      {"--capture", "run.cap", whole_size("run.cap") - 1, two, ""},
      {"--wav", "run.wav", 200 << 10, {"RECFILL"}, " (the sound)"},
      {"--wav", "run.wav", whole_size("run.wav") - 1, two, " (the header's sizes)"},
  };
  // In one stretch, and in stretches recorded side by side.
  for (const char* jobs : {"1", "3"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.limit) + " --jobs " + jobs);
      test::ScratchFolder folder;
      std::vector<std::string> args = {"record",  "clip.mp4", "--size", "320x200",
                                       "--jobs", jobs,       c.output, c.name};
      args.insert(args.end(), c.commands.begin(), c.commands.end());
      LimitedCommand command(args, folder.path(), {{RLIMIT_FSIZE, c.limit}});
      ASSERT_TRUE(command.started());
      EXPECT_EQ(command.ExitStatus(), 1);
      EXPECT_EQ(command.ErrorText(), std::string("demopack: cannot write ") + c.name + c.why +
                                         ": the file-size limit was reached\n");
      EXPECT_EQ(Left(folder.path()), std::vector<std::string>{});
    }
  }
}

// With every file descriptor taken, the module output cannot even be made: said in
// words, nothing left.
TEST(Limits, TooManyOpenFilesIsSaidAndLeavesNothing) {
#if defined(DEMOPACK_SANITIZED)
  // The undefined-behaviour sanitizer's type checks read the process's memory map
  // through a descriptor of their own; without one they report every virtual call.
  GTEST_SKIP() << "the sanitizers need file descriptors of their own";
#endif
  test::ScratchFolder folder;
  WriteRandom(folder.File("image.bin"), 3000);
  // Standard input, output and error, and the signal watcher's descriptor: the output
  // would be the fifth.
  LimitedCommand command({"module", "pack", "image.bin", "MUSIC.INF"}, folder.path(),
                         {{RLIMIT_NOFILE, 4}});
  ASSERT_TRUE(command.started());
  EXPECT_EQ(command.ExitStatus(), 1);
  EXPECT_EQ(command.ErrorText(), "demopack: cannot create MUSIC.INF: too many open files\n");
  EXPECT_EQ(Left(folder.path()), std::vector<std::string>{"image.bin"});
}

// A run that cannot fill or use its temporary drive for want of descriptors still
// removes the drive, although walking it to remove it takes descriptors too.
TEST(Limits, ARunShortOfDescriptorsRemovesItsTemporaryDrive) {
#if defined(DEMOPACK_SANITIZED)
  GTEST_SKIP() << "the sanitizers need file descriptors of their own";
#endif
  for (const rlim_t limit : {rlim_t{5}, rlim_t{6}}) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
    test::ScratchFolder folder;
    LimitedCommand command({"record", "a.png", "RECFILL"}, folder.path(),
                           {{RLIMIT_NOFILE, limit}});
    ASSERT_TRUE(command.started());
    EXPECT_EQ(command.ExitStatus(), 1);
    EXPECT_NE(command.ErrorText().find("open files"), std::string::npos) << command.ErrorText();
    EXPECT_EQ(Left(folder.path()), std::vector<std::string>{});
  }
}

#if !defined(DEMOPACK_SANITIZED)
// The address space a running demopack takes (its libraries above all), in bytes: read
// from a real-time run while it runs.
std::optional<rlim_t> RunningAddressSpace(const fs::path& folder) {
  LimitedCommand run({"run", "--headless", "--realtime", "--no-gus", "RECFILL"}, folder);
  if (!run.started()) return std::nullopt;
  const std::string status_file = "/proc/" + std::to_string(run.pid()) + "/status";
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < started + 10s) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(status_file);
    std::string line;
    std::optional<rlim_t> size;
    int threads = 0;
    while (std::getline(in, line)) {
      if (line.rfind("VmSize:", 0) == 0) size = std::stoull(line.substr(7)) * 1024;
      if (line.rfind("Threads:", 0) == 0) threads = std::stoi(line.substr(8));
    }
    // Running: the signal watcher has started, and the run has had time to begin (a
    // real-time RECFILL lasts seconds).
    if (size && threads >= 2 && std::chrono::steady_clock::now() > started + 500ms) return size;
  }
  return std::nullopt;
}
#endif

// Out of memory is one line and status 1: reading a tune that does not fit, and a
// recording whose pictures do not. The address space is limited to what a running
// command takes and a little more; under the sanitizers, which reserve far more
// address space than any limit that lets the command start, this cannot be set up.
TEST(Limits, OutOfMemoryIsOneLineAndLeavesNothing) {
#if defined(DEMOPACK_SANITIZED)
  GTEST_SKIP() << "the sanitizers' shadow memory takes more address space than a limit can allow";
#else
  test::ScratchFolder measure;
  const auto running = RunningAddressSpace(measure.path());
  ASSERT_TRUE(running.has_value()) << "the real-time run did not get going";
  const rlim_t limit = *running + 3 * 1024 * 1024;

  {
    test::ScratchFolder folder;
    const auto tune = folder.File("big.mod");
    std::ofstream(tune, std::ios::binary) << std::string(15 * 1024 * 1024, '\0');
    LimitedCommand command({"run", "--headless", "--no-gus", "--tune", "big.mod", "MEM"},
                           folder.path(), {{RLIMIT_AS, limit}});
    ASSERT_TRUE(command.started());
    EXPECT_EQ(command.ExitStatus(), 1);
    EXPECT_EQ(command.ErrorText(), "demopack: out of memory reading big.mod\n");
    EXPECT_EQ(Left(folder.path()), std::vector<std::string>{"big.mod"});
  }
  {
    test::ScratchFolder folder;
    LimitedCommand command({"record", "big.png", "--size", "3840x2880", "RECFILL"}, folder.path(),
                           {{RLIMIT_AS, limit}});
    ASSERT_TRUE(command.started());
    EXPECT_EQ(command.ExitStatus(), 1);
    EXPECT_EQ(command.ErrorText(), "demopack: out of memory\n");
    EXPECT_EQ(Left(folder.path()), std::vector<std::string>{});
  }
#endif
}

// A module command whose input is a FIFO nobody writes has made its temporary output
// and waits in the open of its input; a signal then ends it, and the temporary output
// goes with it.
TEST(Limits, ASignalWhileAModuleCommandWaitsRemovesItsTemporaryOutput) {
  test::ScratchFolder folder;
  ASSERT_EQ(::mkfifo(folder.File("MUSIC.INF").c_str(), 0600), 0);
  LimitedCommand command({"module", "unpack", "MUSIC.INF", "out.bin"}, folder.path());
  ASSERT_TRUE(command.started());
  const std::string wchan = "/proc/" + std::to_string(command.pid()) + "/wchan";
  bool waiting = false;
  for (const auto until = std::chrono::steady_clock::now() + kPatience;
       !waiting && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(2ms);
    std::ifstream in(wchan);
    std::string where;
    std::getline(in, where);
    waiting = where == "wait_for_partner";
  }
  ASSERT_TRUE(waiting) << "the command never came to wait on its input";
  const auto pending = Left(folder.path());
  EXPECT_EQ(pending.size(), 2u) << "the input and the temporary output";
  ASSERT_EQ(::kill(command.pid(), SIGINT), 0);
  EXPECT_EQ(command.ExitStatus(), 130) << command.ErrorText();
  EXPECT_EQ(Left(folder.path()), std::vector<std::string>{"MUSIC.INF"});
}

// In a child process: an output being written when the first Ctrl+C comes, which the
// run takes as "stop"; the second ends the program at once, and the pending temporary
// file goes with it.
[[noreturn]] void SecondCtrlCWhileWriting(const fs::path& final_path) {
  BlockInterruptSignals();
  host::SetOutputFileWatch(RegisterFolderToRemove, UnregisterFolderToRemove);
  Machine machine;
  InterruptWatch watch(machine);
  host::OutputFile output(final_path);
  std::ofstream(output.path()) << "half a recording";
  ::kill(::getpid(), SIGINT);
  while (!machine.stop_requested()) std::this_thread::yield();
  ::kill(::getpid(), SIGINT);
  for (;;) std::this_thread::yield();
}

TEST(LimitsDeathTest, ASecondCtrlCRemovesThePendingOutputFiles) {
  test::ScratchFolder folder;
  const auto final_path = folder.File("demo.wav");
  EXPECT_EXIT(SecondCtrlCWhileWriting(final_path), ::testing::ExitedWithCode(130), "stopped at once");
  EXPECT_EQ(Left(folder.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace demopack::app

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The demopack command itself, started with `args` and TMPDIR set to `tmpdir`; its
// standard output goes to `stdout_fd` if given, else to `stdout_path` (by default a
// file in `folder`), its standard error to a file in `folder`.
class Command {
 public:
  Command(const std::vector<std::string>& args, const std::filesystem::path& folder,
          const std::filesystem::path& tmpdir, std::filesystem::path stdout_path = {},
          int stdout_fd = -1) {
    err_path_ = folder / "stderr.txt";
    std::vector<std::string> words = {kBinary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words;
    for (char** at = environ; *at != nullptr; ++at) {
      if (std::string(*at).rfind("TMPDIR=", 0) != 0) env_words.emplace_back(*at);
    }
    env_words.push_back("TMPDIR=" + tmpdir.string());
    std::vector<char*> env;
    for (auto& word : env_words) env.push_back(word.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out = (stdout_path.empty() ? folder / "stdout.txt" : stdout_path).string();
    if (stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const std::string err = err_path_.string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The signals as a shell leaves them: not blocked (the test program may block them).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, kBinary, &actions, &attributes, argv.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Command() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Whether the command came to wait in the open of a FIFO (for its other end) within
  // `limit`.
  bool WaitsOnAFifo(std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    const std::string wchan = "/proc/" + std::to_string(pid_) + "/wchan";
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(wchan);
      std::string where;
      std::getline(in, where);
      if (where == "wait_for_partner") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The exit status, or nothing when it has not ended within `limit` (it is killed then).
  std::optional<int> ExitStatus(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  std::string ErrorText() const {
    std::ifstream in(err_path_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  static constexpr const char* kBinary = DEMOPACK_BINARY_DIR "/app/demopack";
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path err_path_;
};

constexpr std::chrono::seconds kPatience{20};  // far beyond any normal start or end

std::vector<std::filesystem::path> DriveFolders(const std::filesystem::path& tmpdir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(tmpdir)) {
    if (entry.path().filename().string().rfind("demopack-drive-", 0) == 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// A module command reading a FIFO nobody writes waits in its open; a signal there ends
// it with 130 at once, and no output is left.
TEST(InterruptedCommand, ModuleCommandsWaitingOnAFifoEndWith130AndNoOutput) {
  struct Case {
    const char* command;
    int signal;
  };
  for (const Case& c : {Case{"pack", SIGINT}, Case{"pack", SIGTERM}, Case{"unpack", SIGINT},
                        Case{"unpack", SIGTERM}, Case{"pack", SIGHUP}}) {
    SCOPED_TRACE(std::string(c.command) + " signal " + std::to_string(c.signal));
    test::ScratchFolder folder;
    const auto fifo = folder.File("input");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto out = folder.File("out");
    Command command({"module", c.command, fifo.string(), out.string()}, folder.path(),
                    folder.path());
    ASSERT_TRUE(command.started());
    ASSERT_TRUE(command.WaitsOnAFifo(kPatience));
    ASSERT_EQ(::kill(command.pid(), c.signal), 0);
    EXPECT_EQ(command.ExitStatus(kPatience), 130) << command.ErrorText();
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A run's output that is a FIFO (or a device) is refused before anything runs: an
// output is written whole and renamed into place, never streamed into a pipe.
TEST(InterruptedCommand, ARunsOutputThatIsAFifoIsRefusedBeforeItMakesADrive) {
  test::ScratchFolder folder;
  const auto tmpdir = folder.File("tmp");
  std::filesystem::create_directories(tmpdir);
  const auto fifo = folder.File("sound.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* option : {"--wav", "--capture", "--screenshot"}) {
    Command command({"run", "--headless", "--force", option, fifo.string(), "RECFILL"}, folder.path(),
                    tmpdir);
    ASSERT_TRUE(command.started());
    EXPECT_EQ(command.ExitStatus(kPatience), 2) << option;
    EXPECT_NE(command.ErrorText().find("is a pipe or a device, not a file to write"), std::string::npos)
        << command.ErrorText();
    EXPECT_EQ(DriveFolders(tmpdir), std::vector<std::filesystem::path>{});
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the pipe is left as it was";
  }
}

// What a command writes on standard output must arrive: a write error there (a full
// disk) is a failure, said in one line.
TEST(StandardOutput, AWriteErrorIsStatus1WithOneLine) {
  // A run's text fails as it is written, long before the end, and still gets its reason.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"--help"}, {"--version"}, {"run", "--help"},
        {"drive", "export", "@disk"}, {"module", "pack", "@image.bin", "@MUSIC.INF"},
        {"run", "--headless", "--no-gus", "MEM", "ECHO done"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    test::ScratchFolder folder;
    std::ofstream(folder.File("image.bin"), std::ios::binary) << std::string(100, 'x');
    std::vector<std::string> in_folder = args;  // "@NAME": NAME in the scratch folder
    for (auto& arg : in_folder) {
      if (arg.starts_with('@')) arg = folder.File(arg.substr(1)).string();
    }
    Command command(in_folder, folder.path(), folder.path(), "/dev/full");
    ASSERT_TRUE(command.started());
    EXPECT_EQ(command.ExitStatus(kPatience), 1);
    EXPECT_EQ(command.ErrorText(),
              "demopack: cannot write to standard output: No space left on device\n");
  }
}

// A reader that went away before the command wrote ends it as SIGPIPE ends a run:
// status 130, nothing said.
TEST(StandardOutput, AClosedPipeIsStatus130Silently) {
  test::ScratchFolder folder;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  Command command({"list"}, folder.path(), folder.path(), {}, ends[1]);
  ::close(ends[1]);
  ASSERT_TRUE(command.started());
  EXPECT_EQ(command.ExitStatus(kPatience), 130);
  EXPECT_EQ(command.ErrorText(), "");
}

}  // namespace
}  // namespace demopack::app

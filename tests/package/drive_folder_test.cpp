// The folders that hold a run's drives: made with their files, gone with the run, held
// by a lock while it lives, and the folders of runs that were killed found and removed.

#include "package/drive_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"

namespace demopack::package {
namespace {

TEST(TemporaryDrive, HoldsItsFilesAndGoesWithTheRun) {
  test::ScratchFolder parent;
  std::filesystem::path made;
  {
    TemporaryDrive drive({{"SOUND\\A.BIN", {1, 2, 3}}, {"B.TXT", {}}}, parent.path());
    made = drive.path();
    EXPECT_EQ(made.parent_path(), parent.path());
    EXPECT_NE(made.filename().string().find(std::to_string(::getpid())), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(made / "SOUND" / "A.BIN"), 3u);
    EXPECT_TRUE(std::filesystem::exists(made / "B.TXT"));
  }
  EXPECT_FALSE(std::filesystem::exists(made));
}

// A folder is a live run's while a lock is held on it, whatever process id its name
// carries: one that runs no longer hold goes, named after a process that is gone, after
// pid 1 (a killed run that was the first process of its PID namespace) or after this
// very process; one held stays, even named after a process that is gone.
TEST(TemporaryDrive, FoldersOfRunsNoLongerAliveAreRemoved) {
  test::ScratchFolder parent;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a process id no run has any more
  const std::string gone = std::to_string(child);
  struct Case {
    std::string name;
    bool held;
    bool stays;
  };
  const Case cases[] = {
      {"demopack-drive-" + gone + "-abc123", false, false},
      {"demopack-drive-1-abc123", false, false},
      {"demopack-drive-" + std::to_string(::getpid()) + "-def456", false, false},
      {"demopack-drive-" + gone + "-held01", true, true},
      {"demopack-drive-1-held02", true, true},
      {"demopack-drive-notapid", false, true},
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    const auto folder = parent.File(c.name);
    std::filesystem::create_directories(folder / "SOUND");
    std::ofstream(folder / "SOUND" / "MUSIC.INF") << "x";
    if (c.held) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      locks.push_back(fd);
    }
  }
  // A link named like ours, to a folder named like ours that nobody holds: neither the
  // link nor what it points to is touched.
  const auto pointed = parent.Folder("elsewhere/demopack-drive-" + gone + "-aaaaaa");
  std::filesystem::create_directory_symlink(pointed,
                                            parent.File("demopack-drive-" + gone + "-link00"));
  {
    TemporaryDrive first({{"A.BIN", {1}}}, parent.path());
    TemporaryDrive second({}, parent.path());  // finds the first one's folder held
    EXPECT_TRUE(std::filesystem::exists(first.path() / "A.BIN")) << "a live run's folder stays";
    for (const auto& c : cases) {
      EXPECT_EQ(std::filesystem::exists(parent.File(c.name)), c.stays) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(parent.File("demopack-drive-" + gone + "-link00")));
    EXPECT_TRUE(std::filesystem::exists(pointed));
  }
  for (const int fd : locks) ::close(fd);
  EXPECT_EQ(TemporaryDrive::RemoveLeftovers(parent.path()), 2) << "once let go, they are leftovers";
}

// A line from `fd`, up to its newline (empty at the end of the pipe).
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(4);
}

// Two runs sharing one temporary folder from different PID namespaces (containers
// sharing /tmp, `unshare -fp`): each sees the other's process id as free or as some
// other process, and neither takes the other's drive. The other run is made the way
// `unshare -fp --mount-proc` makes one: the first process of a new PID namespace with
// its own /proc. Killed, it leaves a folder named after pid 1, which the next run
// removes.
TEST(TemporaryDrive, RunsInAnotherPidNamespaceKeepTheirDrivesAndLeaveNoneWhenKilled) {
  test::ScratchFolder parent;
  TemporaryDrive mine({{"SOUND\\MUSIC.INF", {1, 2, 3}}}, parent.path());
  // The helper says the other run's process id on `report`, the other run its own id
  // and drive on `told`: two pipes, so the lines cannot come in either order.
  int report[2];
  int told[2];
  int go[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    ::close(report[0]);
    ::close(told[0]);
    ::close(go[1]);
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      WriteLine(report[1], std::string("skip ") + std::strerror(errno));
      ::_exit(77);
    }
    const pid_t run = ::fork();
    if (run == 0) {
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
      try {
        TemporaryDrive other({{"SOUND\\MUSIC.INF", {4, 5}}}, parent.path());
        WriteLine(told[1], std::to_string(::getpid()) + " " + other.path().string());
        ReadLine(go[0]);  // waits until told, or killed
      } catch (const std::exception& e) {
        WriteLine(told[1], std::string("error ") + e.what());
        ::_exit(3);
      }
      ::_exit(0);
    }
    WriteLine(report[1], std::to_string(run));  // its process id out here
    int status = 0;
    ::waitpid(run, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  ::close(report[1]);
  ::close(told[1]);
  ::close(go[0]);
  // However the test ends, the other run ends with it.
  struct Helper {
    pid_t pid;
    int go;
    int report;
    int told;
    pid_t run = -1;  // the other run's process id out here
    int Finish() {
      if (run > 0) ::kill(run, SIGKILL);
      run = -1;
      if (go >= 0) ::close(go);
      if (report >= 0) ::close(report);
      if (told >= 0) ::close(told);
      go = report = told = -1;
      int status = 0;
      if (pid > 0) ::waitpid(pid, &status, 0);
      pid = -1;
      return status;
    }
    ~Helper() { Finish(); }
  } helper_run{helper, go[1], report[0], told[0]};
  const std::string first = ReadLine(report[0]);
  if (first.rfind("skip ", 0) == 0) {
    helper_run.Finish();
    GTEST_SKIP() << "cannot make a PID namespace here (" << first.substr(5)
                 << "): needs root, as in CI";
  }
  ASSERT_FALSE(first.empty());
  helper_run.run = static_cast<pid_t>(std::stol(first));
  const std::string line = ReadLine(told[0]);
  ASSERT_EQ(line.rfind("1 ", 0), 0u) << "the other run is pid 1 of its namespace: " << line;
  const std::filesystem::path theirs = line.substr(2);
  EXPECT_EQ(theirs.filename().string().rfind("demopack-drive-1-", 0), 0u) << theirs;

  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size(mine.path() / "SOUND" / "MUSIC.INF", error), 3u)
      << "the other namespace's run left this run's drive alone";
  {
    TemporaryDrive another({}, parent.path());
    EXPECT_EQ(std::filesystem::file_size(theirs / "SOUND" / "MUSIC.INF", error), 2u)
        << "a run here leaves the other namespace's drive alone";
  }
  const int status = helper_run.Finish();  // killed outright
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL) << status;
  ASSERT_TRUE(std::filesystem::exists(theirs)) << "a killed run leaves its folder";
  TemporaryDrive next({}, parent.path());
  EXPECT_FALSE(std::filesystem::exists(theirs)) << "the next run removes it";
  EXPECT_TRUE(std::filesystem::exists(mine.path() / "SOUND" / "MUSIC.INF"));
}

// In a child process: writes 100,000 bytes where only 4,096 fit; exits 3 if that throws.
[[noreturn]] void WriteWhereFourKilobytesFit(const std::filesystem::path& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 4096;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  try {
    WriteFileChecked(path, std::vector<std::uint8_t>(100000, 7));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    ::_exit(3);
  }
  ::_exit(0);
}

TEST(TemporaryDrive, AFullDiskIsAnError) {
  test::ScratchFolder folder;
  // A file size limit stands in for a disk that fills up part way through a file.
  EXPECT_EXIT(WriteWhereFourKilobytesFit(folder.File("big")), ::testing::ExitedWithCode(3),
              "cannot write .*big");
  WriteFileChecked(folder.File("x"), std::vector<std::uint8_t>{1, 2});
  EXPECT_THROW(WriteFileChecked(folder.File("x"), std::vector<std::uint8_t>{1}), std::runtime_error)
      << "an existing file is never replaced";
}

}  // namespace
}  // namespace demopack::package

// The folders that hold a run's drives: made with their files, gone with the run, and
// the folders of runs that were killed found and removed.

#include "package/drive_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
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

TEST(TemporaryDrive, FoldersOfRunsNoLongerAliveAreRemoved) {
  test::ScratchFolder parent;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a process id no run has any more
  const auto dead = parent.File("demopack-drive-" + std::to_string(child) + "-abc123");
  const auto alive = parent.File("demopack-drive-" + std::to_string(::getpid()) + "-def456");
  const auto other = parent.File("demopack-drive-notapid");
  for (const auto& f : {dead, alive, other}) std::filesystem::create_directories(f / "SOUND");
  {
    TemporaryDrive drive({}, parent.path());
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(alive)) << "a running process's folder stays";
    EXPECT_TRUE(std::filesystem::exists(other));
  }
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

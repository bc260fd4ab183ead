// Files swapped under a running machine: while one thread keeps exchanging an entry
// of the drive with a link to a folder outside it (or with a FIFO), the machine opens
// and reads the entry through int 21h. Whatever the timing, it reads the drive's file
// or is refused; it never reads the outside file and never waits on a FIFO. Nor does
// it open the FIFO at all, even for a moment: opening one wakes whoever waits on its
// other end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/dos_fixture.h"

namespace demopack {
namespace {

namespace fs = std::filesystem;
using test::Dos21;

constexpr std::string_view kInside = "inside tune";
constexpr std::string_view kOutside = "SECRET";
constexpr int kSwaps = 4000;  // even: the entries end where they started

enum class Outcome { kDriveFile, kOutsideFile, kRefused, kOther };

class PathRace : public test::DosTest {
 protected:
  PathRace() {
    scratch.Write("c/TUNE.MOD", kInside);
    scratch.Write("c/TUNES/TUNE.MOD", kInside);
    scratch.Write("outside/TUNE.MOD", kOutside);
    fs::create_symlink(scratch.path() / "outside" / "TUNE.MOD", scratch.path() / "c" / "SWAP");
    fs::create_directory_symlink(scratch.path() / "outside", scratch.path() / "c" / "DSWAP");
    ::mkfifo((scratch.path() / "c" / "PIPE").c_str(), 0600);
    dos().drives().Map('C', scratch.path() / "c");
    folder_fd = ::open((scratch.path() / "c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Registers r;
    r.ax = 0x4800;
    r.bx = 0x100;
    buffer = Dos21(machine, r).ax;
  }
  ~PathRace() override { ::close(folder_fd); }

  bool Exchange(const char* a, const char* b) const {
    return ::renameat2(folder_fd, a, folder_fd, b, RENAME_EXCHANGE) == 0;
  }

  // Opens, reads and closes a file as a program would.
  Outcome OpenAndRead(std::string_view dos_path) {
    PutAsciiz(buffer, dos_path);
    Registers r;
    r.ax = 0x3D00;
    r.ds = buffer;
    r.dx = 0;
    r = Dos21(machine, r);
    if (r.carry) {
      const bool expected = r.ax == Code(DosError::kFileNotFound) ||
                            r.ax == Code(DosError::kPathNotFound) ||
                            r.ax == Code(DosError::kAccessDenied);
      return expected ? Outcome::kRefused : Outcome::kOther;
    }
    const auto handle = r.ax;
    Registers read;
    read.ax = 0x3F00;
    read.bx = handle;
    read.cx = 64;
    read.ds = buffer;
    read.dx = 0x200;
    read = Dos21(machine, read);
    Registers close;
    close.ax = 0x3E00;
    close.bx = handle;
    Dos21(machine, close);
    if (read.carry) return Outcome::kOther;
    const auto bytes = machine.memory().ReadVector(Memory::Linear(buffer, 0x200), read.ax);
    const std::string text(bytes.begin(), bytes.end());
    if (text == kInside) return Outcome::kDriveFile;
    if (text == kOutside) return Outcome::kOutsideFile;
    return Outcome::kOther;
  }

  test::ScratchFolder scratch;
  int folder_fd = -1;
  std::uint16_t buffer = 0;
};

TEST_F(PathRace, SwappedInLinksAndFifosAreNeverFollowedNorWaitedOn) {
  struct Case {
    const char* what;
    std::string dos_path;
    const char* entry;
    const char* swapped_with;
  };
  const Case cases[] = {
      {"file and link", "C:\\TUNE.MOD", "TUNE.MOD", "SWAP"},
      {"folder and link", "C:\\TUNES\\TUNE.MOD", "TUNES", "DSWAP"},
      {"file and FIFO", "C:\\TUNE.MOD", "TUNE.MOD", "PIPE"},
  };
  if (!Exchange("TUNE.MOD", "SWAP") || !Exchange("TUNE.MOD", "SWAP")) {
    GTEST_SKIP() << "the temporary folder cannot exchange entries: " << std::strerror(errno);
  }
  for (const auto opener : {WalkOpener::kBest, WalkOpener::kPortable}) {
    DriveMap::UseOpener(opener);
    for (const auto& c : cases) {
      const auto label = std::string(c.what) + (opener == WalkOpener::kBest ? " (best)" : " (openat)");
      std::atomic<bool> done{false};
      int swaps = 0;
      std::thread swapper([&] {
        for (; swaps < kSwaps && Exchange(c.entry, c.swapped_with); ++swaps) {
        }
        done = true;
      });
      int counts[4] = {};
      while (!done) ++counts[static_cast<int>(OpenAndRead(c.dos_path))];
      swapper.join();
      EXPECT_EQ(swaps, kSwaps) << label;
      EXPECT_EQ(counts[static_cast<int>(Outcome::kOutsideFile)], 0) << label;
      EXPECT_EQ(counts[static_cast<int>(Outcome::kOther)], 0) << label;
      // With the entries back in place the file reads as ever.
      EXPECT_EQ(OpenAndRead(c.dos_path), Outcome::kDriveFile) << label;
    }
  }
  DriveMap::UseOpener(WalkOpener::kBest);
  EXPECT_EQ(dos().open_files(), 0u);
}

// A writer blocked on the FIFO's other end (opened through a hard link outside the
// drive, so the swaps do not move it) goes on each time anything opens the FIFO for
// reading; it counts those wake-ups. While the FIFO and the file keep changing places,
// the machine opening the entry again and again must never wake it.
TEST_F(PathRace, ASwappedInFifoIsNeverOpened) {
  const auto fifo_outside = scratch.path() / "outside" / "PIPE";
  ASSERT_EQ(::link((scratch.path() / "c" / "PIPE").c_str(), fifo_outside.c_str()), 0)
      << std::strerror(errno);
  if (!Exchange("TUNE.MOD", "PIPE") || !Exchange("TUNE.MOD", "PIPE")) {
    GTEST_SKIP() << "the temporary folder cannot exchange entries: " << std::strerror(errno);
  }
  for (const auto opener : {WalkOpener::kBest, WalkOpener::kPortable}) {
    DriveMap::UseOpener(opener);
    const std::string label = opener == WalkOpener::kBest ? "best" : "openat";
    std::atomic<bool> stop{false};
    std::atomic<int> wakeups{0};
    std::thread writer([&] {
      while (true) {
        const int fd = ::open(fifo_outside.c_str(), O_WRONLY | O_CLOEXEC);
        if (stop) {
          if (fd >= 0) ::close(fd);
          return;
        }
        if (fd >= 0) {
          ++wakeups;
          ::close(fd);
        } else if (errno != EINTR) {
          return;
        }
      }
    });
    // The writer is waiting once the FIFO's open for writing would block.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::atomic<bool> done{false};
    int swaps = 0;
    std::thread swapper([&] {
      for (; swaps < kSwaps && Exchange("TUNE.MOD", "PIPE"); ++swaps) {
      }
      done = true;
    });
    int counts[4] = {};
    while (!done) ++counts[static_cast<int>(OpenAndRead("C:\\TUNE.MOD"))];
    swapper.join();
    const int seen = wakeups.load();
    stop = true;
    // Let the writer go: one open for reading of our own, not counted.
    const int reader = ::open(fifo_outside.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(swaps, kSwaps) << label;
    EXPECT_GT(counts[static_cast<int>(Outcome::kDriveFile)], 0) << label;
    EXPECT_EQ(counts[static_cast<int>(Outcome::kOther)], 0) << label;
    EXPECT_EQ(seen, 0) << label << ": the FIFO was opened";
  }
  DriveMap::UseOpener(WalkOpener::kBest);
  EXPECT_EQ(dos().open_files(), 0u);
}

}  // namespace
}  // namespace demopack

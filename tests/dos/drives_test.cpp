/*
 * Checks how DOS paths are resolved to host files below a folder mapped as a drive. The fixture
 * builds a real folder tree with links leading out of it and within it, and the tests compare what
 * Locate, Resolve, Open and ReadFile answer. Names match without regard to case or padding, ".."
 * stops at the drive's root, and links below the root are refused. A missing last name gives "file
 * not found", whereas a missing folder or a malformed path gives "path not found". The opener is a
 * setting of DriveMap as a whole rather than of one map, so a test that changes it has to set it
 * back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "testing/dos_fixture.h"
#include "testing/refused_call.h"
#include "dos/drives.h"

namespace demopack {
namespace {

namespace fs = std::filesystem;

// Drive C is scratch/c; scratch/outside lies next to it, reachable only by links.
class Drives : public ::testing::Test {
 protected:
  // The folder must exist before it is mapped, because Map refuses a missing one. The links cover
  // three cases: a folder outside, a file outside, and a file inside the drive. The drive letter
  // is given in lower case on purpose, while most paths use "C:".
  Drives() {
    scratch.Write("c/SOUND/MUSIC.INF", "driver");
    scratch.Write("c/SOUND/BRIO.INF", "settings");
    scratch.Write("c/TOP.TXT", "top");
    scratch.Write("c/Mixed.Txt", "mixed");
    scratch.Write("outside/secret.txt", "secret");
    fs::create_directory_symlink(scratch.path() / "outside", scratch.path() / "c" / "LINK");
    fs::create_symlink(scratch.path() / "outside" / "secret.txt", scratch.path() / "c" / "LINKF");
    fs::create_symlink(scratch.path() / "c" / "TOP.TXT", scratch.path() / "c" / "INSIDE");
    drives.Map('c', scratch.path() / "c");
  }
  // Resolved through any links in the scratch path itself, since the hosts that Locate returns are
  // compared with it.
  fs::path Root() const { return fs::canonical(scratch.path() / "c"); }

  test::ScratchFolder scratch;
  DriveMap drives;
};

TEST_F(Drives, PathResolution) {
  struct Case {
    std::string dos_path;
    DosError error;
    std::string host;  // relative to the drive's folder, "" for the folder itself
  };
  // The two paths with a NUL inside need an explicit length of 11, or the string would end at the
  // NUL and the case would test a shorter, valid path. The backslash after TOP.TXT asks for a
  // folder, so an existing file gives "path not found" there.
  const Case cases[] = {
      {"C:\\SOUND\\MUSIC.INF", DosError::kNone, "SOUND/MUSIC.INF"},
      {"c:/sound/music.inf", DosError::kNone, "SOUND/MUSIC.INF"},
      {"C:\\SOUND/brio.INF", DosError::kNone, "SOUND/BRIO.INF"},
      {"\\SOUND\\MUSIC.INF", DosError::kNone, "SOUND/MUSIC.INF"},  // default drive C
      {"SOUND\\MUSIC.INF", DosError::kNone, "SOUND/MUSIC.INF"},    // from the root
      {"C:SOUND\\MUSIC.INF", DosError::kNone, "SOUND/MUSIC.INF"},
      {"C:\\SOUND\\.\\MUSIC.INF", DosError::kNone, "SOUND/MUSIC.INF"},
      {"C:\\SOUND\\..\\TOP.TXT", DosError::kNone, "TOP.TXT"},
      {"\\..\\..\\TOP.TXT", DosError::kNone, "TOP.TXT"},  // ".." stays at the root
      {"\\..\\..\\x", DosError::kFileNotFound, ""},
      {"C:\\SOUND\\..\\..\\..\\SOUND\\MUSIC.INF", DosError::kNone, "SOUND/MUSIC.INF"},
      {"..\\", DosError::kNone, ""},
      {".", DosError::kNone, ""},
      {"C:", DosError::kNone, ""},
      {"C:\\", DosError::kNone, ""},
      {"C:\\SOUND\\", DosError::kNone, "SOUND"},
      {"C:\\mixed.TXT", DosError::kNone, "Mixed.Txt"},
      {"C:\\NOPE", DosError::kFileNotFound, ""},
      {"C:\\NOPE\\MUSIC.INF", DosError::kPathNotFound, ""},
      {"C:\\TOP.TXT\\X", DosError::kPathNotFound, ""},  // a file is no folder
      {"C:\\TOP.TXT\\", DosError::kPathNotFound, ""},
      {"C:\\SOUND\\\\MUSIC.INF", DosError::kPathNotFound, ""},  // empty component
      {"C:\\SOUND/\\MUSIC.INF", DosError::kPathNotFound, ""},
      {"D:\\TOP.TXT", DosError::kPathNotFound, ""},  // not mapped
      {"1:\\TOP.TXT", DosError::kPathNotFound, ""},
      {"C:\\LINK\\secret.txt", DosError::kPathNotFound, ""},  // links are refused
      {"C:\\LINKF", DosError::kFileNotFound, ""},
      {"C:\\INSIDE", DosError::kFileNotFound, ""},  // even one that stays inside
      {"C:\\TOP?.TXT", DosError::kPathNotFound, ""},
      {"C:\\TO*.TXT", DosError::kPathNotFound, ""},
      {"C:\\TOP.TXT:x", DosError::kPathNotFound, ""},
      {std::string("C:\\TOP.TXT\0", 11), DosError::kPathNotFound, ""},
      {std::string("C:\\TOP\0.TXT", 11), DosError::kPathNotFound, ""},
      {"C:\\TOP\x01.TXT", DosError::kPathNotFound, ""},
      {"", DosError::kPathNotFound, ""},
      {"C:\\" + std::string(124, 'A'), DosError::kFileNotFound, ""},  // 127: allowed
      {"C:\\" + std::string(125, 'A'), DosError::kPathNotFound, ""},  // 128: too long
      {"C:\\" + std::string(60, '.') + "\\TOP.TXT", DosError::kPathNotFound, ""},  // a name, not ..
      // Blanks padding a name or an extension, as DOS pads 8.3 names.
      {"C:\\SOUND\\MUSIC.INF   ", DosError::kNone, "SOUND/MUSIC.INF"},
      {"C:\\SOUND\\MUSIC   .INF", DosError::kNone, "SOUND/MUSIC.INF"},
      {"C:\\SOUND  \\MUSIC  .INF  ", DosError::kNone, "SOUND/MUSIC.INF"},
      {"C:\\SOUND  .\\MUSIC.INF", DosError::kNone, "SOUND/MUSIC.INF"},
      {"C:\\TOP.", DosError::kFileNotFound, ""},  // "TOP." is TOP, which is not there
      {"C:\\SOUND.\\MUSIC.INF", DosError::kNone, "SOUND/MUSIC.INF"},
      {"C:\\SOUND\\   \\MUSIC.INF", DosError::kPathNotFound, ""},  // blanks only: empty
      {"C:\\SOUND\\..   \\TOP.TXT", DosError::kNone, "TOP.TXT"},
      {"C:\\SOUND\\ MUSIC.INF", DosError::kFileNotFound, ""},  // leading blanks are a name
      {"C:\\SOUND\\MUSIC.I NF", DosError::kFileNotFound, ""},
  };
  for (const auto& c : cases) {
    const auto located = drives.Locate(c.dos_path);
    EXPECT_EQ(located.error, c.error) << c.dos_path;
    if (c.error == DosError::kNone) {
      // The root is compared on its own because appending an empty path would add a trailing
      // separator, and the two paths would then differ.
      EXPECT_EQ(located.host, c.host.empty() ? Root() : Root() / c.host) << c.dos_path;
      // Resolve must agree with Locate: the same host on success, and no value for any of the
      // errors.
      EXPECT_EQ(drives.Resolve(c.dos_path), located.host) << c.dos_path;
    } else {
      EXPECT_EQ(drives.Resolve(c.dos_path), std::nullopt) << c.dos_path;
    }
  }
}

TEST_F(Drives, PaddedNamesMatchHostNamesWithoutThePadding) {
  // Host names may hold blanks themselves; only the ones padding a DOS name go.
  scratch.Write("c/MY SONG.MOD", "song");
  // Has no extension, so it can be asked for as "NOTE.  ", where both the dot and the blanks have
  // to go.
  scratch.Write("c/NOTE", "note");
  EXPECT_EQ(drives.Locate("C:\\my song.mod  ").host, Root() / "MY SONG.MOD");
  // Only the two blanks before the dot are dropped; the one between MY and SONG belongs to the
  // name.
  EXPECT_EQ(drives.Locate("C:\\MY SONG  .MOD").host, Root() / "MY SONG.MOD");
  EXPECT_EQ(drives.Locate("C:\\NOTE.  ").host, Root() / "NOTE");
  const auto bytes = drives.ReadFile("C:\\MY SONG.MOD   ");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "song");
}

TEST_F(Drives, OpenGivesRegularFilesOnly) {
  // A FIFO exists and is no folder, yet opening one for reading normally blocks until a writer
  // appears, so a plain open would hang the test here.
  ASSERT_EQ(::mkfifo((scratch.path() / "c" / "PIPE").c_str(), 0600), 0);
  struct Case {
    std::string dos_path;
    DosError error;
  };
  // An entry that is found but is not a regular file gives "access denied", which keeps it apart
  // from a name that is missing or a link that is refused.
  const Case cases[] = {
      {"C:\\TOP.TXT", DosError::kNone},
      {"C:\\PIPE", DosError::kAccessDenied},  // opening it must not wait for a writer
      {"C:\\SOUND", DosError::kAccessDenied},
      {"C:\\", DosError::kAccessDenied},
      {"C:\\TOP.TXT\\", DosError::kPathNotFound},
      {"C:\\LINKF", DosError::kFileNotFound},
      {"C:\\INSIDE", DosError::kFileNotFound},
      {"C:\\LINK\\secret.txt", DosError::kPathNotFound},
      {"C:\\NOPE", DosError::kFileNotFound},
      {"E:\\TOP.TXT", DosError::kPathNotFound},
  };
  // Both ways of walking a path must give identical answers, so the whole table runs once with
  // each.
  for (const auto opener : {WalkOpener::kBest, WalkOpener::kPortable}) {
    DriveMap::UseOpener(opener);
    for (const auto& c : cases) {
      const auto opened = drives.Open(c.dos_path);
      EXPECT_EQ(opened.error, c.error) << c.dos_path;
      // A refused path must not leave an open file behind in the result.
      EXPECT_EQ(opened.file.is_open(), c.error == DosError::kNone) << c.dos_path;
    }
    EXPECT_EQ(drives.ReadFile("C:\\PIPE"), std::nullopt);
  }
  // The setting outlives this fixture's DriveMap, so without this the tests that follow would run
  // with the portable opener.
  DriveMap::UseOpener(WalkOpener::kBest);
}

TEST_F(Drives, ADriveStaysTheFolderItWasMappedTo) {
  // Moving the folder away and putting a link in its place changes nothing: the
  // drive holds the folder itself, not its name.
  fs::rename(scratch.path() / "c", scratch.path() / "moved");
  fs::create_directory_symlink(scratch.path() / "outside", scratch.path() / "c");
  // The name "c" now leads to the outside folder, where secret.txt does exist; finding it would
  // mean the drive had looked its folder up by name again.
  EXPECT_EQ(drives.Locate("C:\\secret.txt").error, DosError::kFileNotFound);
  const auto bytes = drives.ReadFile("C:\\TOP.TXT");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "top");
}

TEST_F(Drives, KindsOfResolvedEntries) {
  EXPECT_EQ(drives.Locate("C:\\TOP.TXT").kind, HostEntryKind::kFile);
  EXPECT_EQ(drives.Locate("C:\\SOUND").kind, HostEntryKind::kDirectory);
  EXPECT_EQ(drives.Locate("C:\\").kind, HostEntryKind::kDirectory);
}

// Needs a host file system that keeps names differing only in case apart.
TEST_F(Drives, ExactCaseWinsThenSortOrder) {
  scratch.Write("c/abc", "lower");
  scratch.Write("c/ABC", "upper");
  scratch.Write("c/aBc", "mixed");
  EXPECT_EQ(drives.Locate("C:\\abc").host, Root() / "abc");
  EXPECT_EQ(drives.Locate("C:\\aBc").host, Root() / "aBc");
  // No host name matches exactly, so the order decides: capitals sort before small letters, which
  // puts ABC ahead of aBc and abc.
  EXPECT_EQ(drives.Locate("C:\\Abc").host, Root() / "ABC");  // first in sort order
}

TEST_F(Drives, TheMountedFolderItselfMayBeALink) {
  fs::create_directory_symlink(scratch.path() / "c", scratch.path() / "via");
  DriveMap other;
  other.Map('D', scratch.path() / "via");
  // Links are refused only below the root. The mapped folder's own link is followed, and hosts are
  // given by the real folder, not by "via".
  EXPECT_EQ(other.Locate("D:\\TOP.TXT").host, Root() / "TOP.TXT");
  EXPECT_EQ(other.Root('d'), Root());
}

TEST_F(Drives, MappingIsChecked) {
  DriveMap map;
  EXPECT_THROW(map.Map('1', scratch.path()), DriveRefused);
  EXPECT_THROW(map.Map('E', scratch.path() / "missing"), DriveRefused);
  EXPECT_THROW(map.Map('E', scratch.path() / "c" / "TOP.TXT"), DriveRefused);
  // One example for each way to miss the form letter=folder: no separator, no folder, a colon
  // instead of "=", no letter, and a digit as the letter.
  for (const char* bad : {"C", "C=", "C:dir", "=dir", "9=dir"}) {
    EXPECT_THROW(map.MapOption(bad), DriveRefused) << bad;
  }
  // Also shows that the option accepts a small letter for drive E.
  map.MapOption("e=" + (scratch.path() / "c" / "SOUND").string());
  EXPECT_EQ(map.Locate("E:\\MUSIC.INF").error, DosError::kNone);
  map.Unmap('E');
  // An unmapped drive answers like one that was never mapped.
  EXPECT_EQ(map.Locate("E:\\MUSIC.INF").error, DosError::kPathNotFound);
}

TEST_F(Drives, ReadFileByDosPath) {
  const auto bytes = drives.ReadFile("c:\\sound\\music.inf");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "driver");
  EXPECT_EQ(drives.ReadFile("C:\\SOUND"), std::nullopt);       // a folder
  EXPECT_EQ(drives.ReadFile("C:\\MISSING"), std::nullopt);
  EXPECT_EQ(drives.ReadFile("C:\\LINKF"), std::nullopt);       // a link
  // The limit counts as allowed: "driver" has 6 bytes, so 5 refuses the file and 6 reads it. A
  // file over the limit gives no value rather than its first bytes.
  EXPECT_EQ(drives.ReadFile("C:\\SOUND\\MUSIC.INF", 5), std::nullopt);  // too large
  EXPECT_EQ(drives.ReadFile("C:\\SOUND\\MUSIC.INF", 6)->size(), 6u);
  scratch.Write("c/EMPTY", "");
  // An empty file is a success with zero bytes, distinct from the missing value that stands for
  // failure.
  EXPECT_EQ(drives.ReadFile("C:\\EMPTY")->size(), 0u);
}

// A kernel that filters openat2 (a container's seccomp profile answers EPERM) or lacks
// it (ENOSYS) still opens every file, by the plain openat walk, and still refuses
// every link. In a child process, since the kernel's filter stays for good.
TEST_F(Drives, WalksFallBackToOpenatWhenTheKernelRefusesOpenat2) {
#if defined(SYS_openat2)
  struct Case {
    std::string dos_path;
    DosError error;
    std::string bytes;
  };
  // Covers both halves of the promise: files still open with their right contents, and links still
  // fail with the same errors as in the other tests.
  const Case cases[] = {
      {"C:\\TOP.TXT", DosError::kNone, "top"},
      {"c:\\sound\\music.inf", DosError::kNone, "driver"},
      {"C:\\SOUND\\..\\Mixed.txt", DosError::kNone, "mixed"},
      {"C:\\LINKF", DosError::kFileNotFound, ""},
      {"C:\\INSIDE", DosError::kFileNotFound, ""},
      {"C:\\LINK\\secret.txt", DosError::kPathNotFound, ""},
      {"C:\\NOPE", DosError::kFileNotFound, ""},
      {"C:\\SOUND", DosError::kAccessDenied, ""},
  };
  for (const int refusal : {EPERM, ENOSYS}) {
    SCOPED_TRACE(refusal == EPERM ? "EPERM" : "ENOSYS");
    // Runs in the child only and reports through its exit code: 90 if the filter could not be
    // installed, 91 if it has no effect, otherwise the number of wrong cases. With eight cases the
    // count can't be confused with the two codes. _Exit skips destructors and exit handlers, so
    // the child leaves cleaning up to the parent.
    const auto walk = [&] {
      if (!test::RefuseSystemCall(SYS_openat2, refusal)) std::_Exit(90);
      // The filter is in place: the kernel's own call is refused.
      if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != refusal) std::_Exit(91);
      DriveMap::UseOpener(WalkOpener::kBest);
      int wrong = 0;
      for (const auto& c : cases) {
        auto opened = drives.Open(c.dos_path);
        std::string bytes;
        if (opened.ok()) {
          // Longer than any expected content, so surplus bytes would show up as a mismatch. A
          // failed read counts as empty and differs from the expected text too.
          std::vector<std::uint8_t> buffer(64);
          const auto got = opened.file.Read(buffer);
          bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.value_or(0)));
        }
        if (opened.error != c.error || bytes != c.bytes) {
          // Expectations failing in the child would not be counted in the parent, so the details
          // go to stderr and only the count travels back.
          std::fprintf(stderr, "%s: error %d, read \"%s\"\n", c.dos_path.c_str(),
                       static_cast<int>(opened.error), bytes.c_str());
          ++wrong;
        }
      }
      std::_Exit(wrong);
    };
    // Each refusal gets a child process of its own, so the filter for EPERM is not in place when
    // ENOSYS is tried.
    EXPECT_EXIT(walk(), ::testing::ExitedWithCode(0), "");
  }
#else
  GTEST_SKIP() << "built without openat2";
#endif
}

}  // namespace
}  // namespace demopack

#include "app/session.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "app/interrupt_watch.h"
#include "app/usage_error.h"
#include "package/drive_folder.h"
#include "host/capture_writer.h"
#include "testing/refused_call.h"
#include "testing/scratch_folder.h"

namespace demopack::app {
namespace {

// --keys gives what the BIOS returns for the key, as a real keyboard would.
TEST(KeyList, NamesAndCharactersGiveTheKeysBiosWord) {
  struct Case {
    const char* list;
    std::vector<std::uint16_t> keys;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {0x1E61}},
      {"A", {0x1E41}},  // Shift+A
      {"Enter,space,ESC,a,7", {0x1C0D, 0x3920, 0x011B, 0x1E61, 0x0837}},
      {"escape,tab,Backspace", {0x011B, 0x0F09, 0x0E08}},
      {"F1,f10,Up,down,LEFT,Right", {0x3B00, 0x4400, 0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"!, ,?,~", {0x0221, 0x3920, 0x353F, 0x297E}},
      {"Numpad7,Comma", {0x4737, 0x332C}},  // browser key code names
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseKeyList(c.list), c.keys) << c.list;
  }
  for (const char* bad : {"F11", "ab", "Enter,,a", "\x01", "Home", "\xC3\xA9"}) {
    EXPECT_THROW(ParseKeyList(bad), UsageError) << bad;
  }
  std::string many;
  for (int i = 0; i < 257; ++i) many += i == 0 ? "a" : ",a";
  EXPECT_THROW(ParseKeyList(many), UsageError);
  EXPECT_EQ(ParseKeyList(many.substr(2)).size(), 256u);
}

TEST(CardPort, HexadecimalBasePorts) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  for (const Case& c :
       {Case{"220", 0x220}, Case{"0x240", 0x240}, Case{"270h", 0x270}, Case{"210", 0x210}}) {
    EXPECT_EQ(ParseCardPort(c.text), c.port) << c.text;
  }
  for (const char* bad : {"", "200", "280", "225", "22O", "0x", "99999999999"}) {
    EXPECT_THROW(ParseCardPort(bad), UsageError) << bad;
  }
}

// Runs a session and keeps what it did: frames shown, sound energy, console text.
struct Outcome {
  int code = 0;
  std::uint64_t frames = 0;
  double rms = 0;
};

Outcome RunSession(RunOptions options, std::string* console = nullptr) {
  options.headless = true;
  options.console_out = [console](std::string_view text) {
    if (console != nullptr) console->append(text);
  };
  Session session(options);
  Outcome out;
  double energy = 0;
  std::uint64_t samples = 0;
  Registration sink;
  if (session.card() != nullptr) {
    sink = session.card()->AddSink([&](std::span<const std::int16_t> s) {
      for (auto v : s) energy += static_cast<double>(v) * v;
      samples += s.size();
    });
  }
  out.code = session.RunCommands();
  session.Finish();
  out.frames = session.machine().frames_started();
  out.rms = samples == 0 ? 0 : std::sqrt(energy / static_cast<double>(samples));
  return out;
}

TEST(Session, DefaultRunIsThePackageWithMusic) {
  const auto out = RunSession({});
  EXPECT_EQ(out.code, 0);
  // RECFILL 461, GLOWTYPE 3,036, HYPZOOM 700, and the hold after LOGOSHOW (its first
  // wait ends the retrace HYPZOOM's last one began).
  // HOLD 4 is 4 s at 125875/1796 Hz: 280.3 frames, so 280.
  EXPECT_EQ(out.frames, 461u + 3036u + 700u + 280u - 1u);
  EXPECT_GT(out.rms, 500.0) << "the default tune plays under the shows";
}

std::vector<std::uint8_t> DefaultTune() {
  std::ifstream in(DEMOPACK_BINARY_DIR "/generated/content/DEMO.MOD", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Session, OwnTuneWithAnyHostNamePlaysUnderTheCommands) {
  test::ScratchFolder folder;
  // The default tune under names no DOS path could carry stands in for a user's tune.
  const auto tune = DefaultTune();
  const std::vector<std::string> names = {"my song+v2;final.mod", "noextension",
                                          std::string(120, 'x') + ".mod", "link to song"};
  WriteBytes(folder.File(names[0]), tune);
  WriteBytes(folder.File(names[1]), tune);
  WriteBytes(folder.File(names[2]), tune);
  std::filesystem::create_symlink(folder.File(names[0]), folder.File(names[3]));
  for (const auto& name : names) {
    RunOptions options;
    options.tune_path = folder.File(name).string();
    options.commands = {"HOLD 1"};
    const auto out = RunSession(options);
    EXPECT_EQ(out.code, 0) << name;
    EXPECT_EQ(out.frames, 70u) << name;
    EXPECT_GT(out.rms, 500.0) << name << ": BRIO starts with the tune before the commands";
  }
  // The user's folder is not a drive of the machine: the tune is a private copy.
  RunOptions options;
  options.tune_path = folder.File(names[0]).string();
  options.commands = {"HOLD 1"};
  Session session(options);
  const auto tune_folder = session.dos().drives().Root('D');
  ASSERT_TRUE(tune_folder.has_value());
  EXPECT_NE(*tune_folder, std::filesystem::canonical(folder.path()));
  EXPECT_TRUE(session.dos().drives().Resolve("D:\\TUNE.MOD").has_value());
}

TEST(Session, TunesAreCheckedBeforeAnythingRuns) {
  test::ScratchFolder folder;
  std::ofstream(folder.File("SONG.TXT")) << "not a tune at all\n";
  auto tune = DefaultTune();
  tune.resize(tune.size() / 3);  // patterns and samples cut off
  WriteBytes(folder.File("cut.mod"), tune);
  tune.resize(1100);  // the header and the first pattern's first rows
  WriteBytes(folder.File("header.mod"), tune);
  std::filesystem::create_directory(folder.File("songs.mod"));
  struct Case {
    std::string path;
    std::string message;
  };
  const auto txt = folder.File("SONG.TXT").string();
  const auto cut = folder.File("cut.mod").string();
  const auto header = folder.File("header.mod").string();
  const auto dir = folder.File("songs.mod").string();
  const auto none = folder.File("missing.mod").string();
  for (const Case& c : {Case{txt, "--tune: " + txt + " is not a tracker module"},
                        Case{cut, "--tune: " + cut + " is damaged: a tracker module cut short or broken "
                                                   "after its header"},
                        Case{header, "--tune: " + header + " is damaged: a tracker module cut short or "
                                                         "broken after its header"},
                        Case{dir, "--tune: " + dir + " is a folder, not a tune file"},
                        Case{none, "--tune: no such file " + none}}) {
    RunOptions options;
    options.tune_path = c.path;
    try {
      Session session(options);
      ADD_FAILURE() << c.path << " was taken";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Session, PackageOrpheaFollowsTheCard) {
  RunOptions options;
  options.gus_port = "240";
  const auto out = RunSession(options);
  EXPECT_EQ(out.code, 0);
  EXPECT_GT(out.rms, 500.0) << "BRIO found the card at 240h";
  const auto files = package::DefaultDriveFiles(0x240);
  const auto batch = std::find_if(files.begin(), files.end(),
                                  [](const package::DriveFile& f) { return f.dos_path == "DEMO.BAT"; });
  ASSERT_NE(batch, files.end());
  const std::string text(batch->bytes.begin(), batch->bytes.end());
  EXPECT_NE(text.find("\r\nSET ORPHEA=4511100,C:\\SOUND\r\n"), std::string::npos) << text;
}

TEST(Session, HoldWaitsWholeSecondsOfFramesAndRefusesBadArguments) {
  struct Case {
    const char* line;
    int code;
    std::uint64_t frames;
  };
  // 125875/1796 frames a second: 1 s is 70.08, 7 s 490.6, 60 s 4205.2.
  for (const Case& c : {Case{"HOLD 1", 0, 70}, Case{"HOLD 7", 0, 491}, Case{"HOLD  60 ", 0, 4205},
                        Case{"HOLD", 1, 0}, Case{"HOLD 0", 1, 0}, Case{"HOLD 61", 1, 0},
                        Case{"HOLD x", 1, 0}, Case{"HOLD 4x", 1, 0}, Case{"HOLD -2", 1, 0}}) {
    RunOptions options;
    options.no_gus = true;
    options.commands = {std::string("@") + c.line};
    std::string console;
    const auto out = RunSession(options, &console);
    EXPECT_EQ(out.code, c.code) << c.line;
    EXPECT_EQ(out.frames, c.frames) << c.line;
    const bool usage = console.find("Usage: HOLD seconds") != std::string::npos;
    EXPECT_EQ(usage, c.code != 0) << c.line << ": " << console;
  }
}

TEST(Session, SameDriveLetterTwiceIsRefused) {
  test::ScratchFolder folder;
  RunOptions options;
  options.drives = {"E=" + folder.path().string(), "e=" + folder.path().string()};
  EXPECT_THROW(Session{options}, UsageError);
}

TEST(Session, BadOptionsAreRefusedBeforeAnythingRuns) {
  auto with = [](auto change) {
    RunOptions options;
    change(options);
    return options;
  };
  const std::vector<RunOptions> bad = {
      with([](RunOptions& o) {
        o.commands = {"RECFILL", "NOSUCHPROG"};
      }),
      with([](RunOptions& o) { o.commands = {"C:\\NOSUCH.BAT"}; }),
      with([](RunOptions& o) { o.tune_path = "/no/such/file.mod"; }),
      with([](RunOptions& o) {
        o.wav_path = "/tmp/x.wav";
        o.no_gus = true;
      }),
      with([](RunOptions& o) { o.keys = "F11"; }),
      with([](RunOptions& o) { o.gus_port = "300"; }),
      with([](RunOptions& o) { o.drives = {"E=/no/such/folder"}; }),
  };
  for (const auto& options : bad) {
    EXPECT_THROW(Session{options}, UsageError);
  }
}

// An --input that is no input log is refused before anything runs, in one line that
// names the file, the line and what is wrong.
TEST(Session, AnInputFileThatIsNoLogIsRefusedInOneLine) {
  test::ScratchFolder folder;
  const auto bad = folder.File("inputs.txt");
  std::ofstream(bad) << "10 key y\n12 hop\n";
  const auto big = folder.File("big.txt");
  std::ofstream(big) << std::string((16u << 20) + 1, '#');
  std::filesystem::create_directory(folder.File("a folder"));
  struct Case {
    std::string path, said;
  };
  const Case cases[] = {
      {bad.string(), "--input: " + bad.string() + " line 2: \"hop\" is no input (key, skip, pause, resume, step or quit)"},
      {folder.File("none.txt").string(), "--input: " + folder.File("none.txt").string() + ": no such file"},
      {folder.File("a folder").string(), "--input: " + folder.File("a folder").string() + " is not a file"},
      {big.string(), "--input: " + big.string() + " is too large for an input log (at most 16 MiB)"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.input_path = c.path;
    try {
      Session session(options);
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), c.said);
    }
  }
}

TEST(Session, ReturnCodeIsTheLastProgramsAndBrioFailuresCountAsOne) {
  RunOptions options;
  options.commands = {"BRIO C:\\TUNES\\DEMO.MOD"};  // no ORPHEA set
  EXPECT_EQ(RunSession(options).code, 1);
  options.commands = {"BRIO C:\\TUNES\\DEMO.MOD", "LOGOSHOW"};
  EXPECT_EQ(RunSession(options).code, 0);
}

TEST(DriveExport, WritesTheDefaultDriveAndNeverReplacesAFile) {
  test::ScratchFolder folder;
  const auto target = folder.File("my disk");
  const auto written = ExportDefaultDrive(target);
  const auto files = package::DefaultDriveFiles();
  ASSERT_EQ(written.size(), files.size());
  for (const auto& file : files) {
    std::string host = file.dos_path;
    std::replace(host.begin(), host.end(), '\\', '/');
    std::ifstream in(target / host, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes, file.bytes) << file.dos_path;
  }
  // The guide on the drive is DOS text.
  std::ifstream doc(target / "ORPHEA.DOC", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(doc), {}};
  EXPECT_NE(text.find("ORPHEA"), std::string::npos);
  EXPECT_NE(text.find("BRIO.INF"), std::string::npos);
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "line end at " << at;
  }

  std::filesystem::remove(target / "DEMO.BAT");
  std::ofstream(target / "DEMO.BAT") << "MINE";
  std::filesystem::remove(target / "ORPHEA.DOC");
  EXPECT_THROW(ExportDefaultDrive(target), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(target / "ORPHEA.DOC")) << "nothing written";
  std::ifstream mine(target / "DEMO.BAT");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "MINE");
}

// What `drive export` writes is the user's to keep: each file is synced to the disk and
// closed with every error checked, so a sync or close the disk fails is an error and
// not a file that may be lost; a file system that cannot sync at all (EINVAL, EROFS)
// still takes the files. The kernel answers so in a child process.
TEST(DriveExport, EveryFileIsSyncedAndClosedWithItsErrorsChecked) {
  struct Case {
    const char* call;
    long number;
    int answer;
    bool written;
  };
  const Case cases[] = {
      {"fsync", SYS_fsync, EIO, false},   {"fsync", SYS_fsync, ENOSPC, false},
      {"fsync", SYS_fsync, EINVAL, true}, {"fsync", SYS_fsync, EROFS, true},
      {"close", SYS_close, EIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.call << ": " << std::strerror(c.answer));
    test::ScratchFolder folder;  // the parent's, removed when the case ends
    const auto export_with = [&folder, &c] {
      if (!test::RefuseSystemCall(c.number, c.answer)) std::_Exit(90);
      try {
        ExportDefaultDrive(folder.File("disk"));
      } catch (const std::runtime_error& error) {
        std::fputs(error.what(), stderr);
        std::_Exit(1);
      }
      std::_Exit(0);
    };
    if (c.written) {
      EXPECT_EXIT(export_with(), ::testing::ExitedWithCode(0), "");
    } else {
      EXPECT_EXIT(export_with(), ::testing::ExitedWithCode(1),
                  std::string("cannot write .*: ") + std::strerror(c.answer));
    }
  }
}

// Anything already at a target's name, a link to nowhere or a folder included, is
// refused before a single file is written; so is anything but a real folder where a
// folder goes (a link is never followed, wherever it points), and nothing is written
// anywhere, inside the target folder or where a link points.
TEST(DriveExport, AnyEntryInTheWayIsRefusedBeforeWriting) {
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> put;
    const char* named;  // the entry the refusal names
  };
  const Case cases[] = {
      {"dangling link", [](const auto& at, const auto&) { std::filesystem::create_symlink(at / "nowhere", at / "DEMO.BAT"); },
       "DEMO.BAT"},
      {"link to a file", [](const auto& at, const auto&) {
         std::ofstream(at / "mine") << "mine";
         std::filesystem::create_symlink(at / "mine", at / "ORPHEA.DOC");
       }, "ORPHEA.DOC"},
      {"folder", [](const auto& at, const auto&) { std::filesystem::create_directories(at / "DEMO.BAT"); }, "DEMO.BAT"},
      {"link to a folder outside where a folder goes",
       [](const auto& at, const auto& outside) { std::filesystem::create_directory_symlink(outside, at / "SOUND"); },
       "SOUND"},
      {"dangling link where a folder goes",
       [](const auto& at, const auto& outside) { std::filesystem::create_symlink(outside / "none", at / "TUNES"); },
       "TUNES"},
      {"file where a folder goes", [](const auto& at, const auto&) { std::ofstream(at / "TUNES") << "mine"; }, "TUNES"},
      {"dangling link in a real folder", [](const auto& at, const auto& outside) {
         std::filesystem::create_directories(at / "SOUND");
         std::filesystem::create_symlink(outside / "MUSIC.INF", at / "SOUND" / "MUSIC.INF");
       }, "MUSIC.INF"},
  };
  const auto list = [](const std::filesystem::path& folder) {
    std::set<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) entries.insert(entry.path());
    return entries;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::ScratchFolder scratch;
    const auto target = scratch.File("disk");
    const auto outside = scratch.Folder("outside");
    std::filesystem::create_directories(target);
    c.put(target, outside);
    const auto before = list(target);
    try {
      ExportDefaultDrive(target);
      ADD_FAILURE() << "exported";
    } catch (const std::runtime_error& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.named), std::string::npos) << refused.what();
      EXPECT_NE(std::string(refused.what()).find("nothing was written"), std::string::npos) << refused.what();
    }
    EXPECT_EQ(list(target), before) << "nothing written";
    EXPECT_TRUE(list(outside).empty()) << "nothing written where a link points";
  }
}

// A disk that fills up part way through a file (a file size limit in a child process
// stands in for it) leaves no cut file and nothing else this export made: the folder is
// as it was, and the same export works once there is room.
TEST(DriveExport, AFullDiskLeavesNoCutFileAndTheSameExportWorksAfterwards) {
  const auto files = package::DefaultDriveFiles();
  std::vector<std::size_t> sizes;
  for (const auto& file : files) sizes.push_back(file.bytes.size());
  const auto largest = std::max_element(sizes.begin(), sizes.end());
  std::size_t room = 0;  // every other file fits
  for (auto it = sizes.begin(); it != sizes.end(); ++it) {
    if (it != largest) room = std::max(room, *it);
  }
  ASSERT_LT(room, *largest);
  const auto& too_big = files[static_cast<std::size_t>(largest - sizes.begin())].dos_path;
  const std::string too_big_name = too_big.substr(too_big.rfind('\\') + 1);

  for (const bool folder_was_there : {false, true}) {
    SCOPED_TRACE(folder_was_there ? "into a folder with a file of the user's" : "into a new folder");
    test::ScratchFolder scratch;
    const auto target = scratch.File("disk");
    if (folder_was_there) scratch.Write("disk/MINE.TXT", "mine");
    const auto export_where_it_does_not_fit = [&] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = room;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      try {
        ExportDefaultDrive(target);
      } catch (const std::runtime_error& error) {
        std::fputs(error.what(), stderr);
        std::_Exit(1);
      }
      std::_Exit(0);
    };
    EXPECT_EXIT(export_where_it_does_not_fit(), ::testing::ExitedWithCode(1),
                "^cannot write [^\n]*" + too_big_name + ": " + std::strerror(EFBIG) + "$");
    std::set<std::filesystem::path> left;
    if (std::filesystem::exists(target)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) left.insert(entry.path());
    }
    if (folder_was_there) {
      EXPECT_EQ(left, std::set<std::filesystem::path>{target / "MINE.TXT"});
    } else {
      EXPECT_FALSE(std::filesystem::exists(target)) << "the folder it made goes too";
    }

    const auto written = ExportDefaultDrive(target);
    ASSERT_EQ(written.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::ifstream in(written[i], std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(bytes, files[i].bytes) << files[i].dos_path;
    }
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
      entries += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(entries, files.size() + (folder_was_there ? 1 : 0)) << "no hidden part left";
  }
}

// The same on a disk that is really full: a small file system of its own (tmpfs, in a
// child process with a mount namespace of its own, as root) where the tune does not
// fit. The export fails with the disk's own error, leaves the folder empty, and works
// once the file system has room.
TEST(DriveExport, AReallyFullDiskLeavesTheFolderEmptyUntilThereIsRoom) {
  test::ScratchFolder scratch;
  const auto target = scratch.Folder("disk");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=16k") != 0) {
      std::fprintf(stderr, "%s\n", std::strerror(errno));
      std::_Exit(77);
    }
    try {
      ExportDefaultDrive(target);
      std::_Exit(10);  // it fitted
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()).find(std::string("DEMO.MOD: ") + std::strerror(ENOSPC)) ==
          std::string::npos) {
        std::fprintf(stderr, "%s\n", error.what());
        std::_Exit(11);
      }
    }
    if (std::filesystem::directory_iterator(target) != std::filesystem::directory_iterator()) {
      std::_Exit(12);  // something left
    }
    if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT, "size=1m") != 0) std::_Exit(13);
    try {
      const auto written = ExportDefaultDrive(target);
      const auto files = package::DefaultDriveFiles();
      for (std::size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(written.at(i), std::ios::binary);
        if (std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}} != files[i].bytes) {
          std::_Exit(14);
        }
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      std::_Exit(15);
    }
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a small file system here: needs root, as in CI";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 fitted, 11 another error, 12 something left, "
                                       "13 no remount, 14 bytes differ, 15 second export failed";
}

// --- the outputs and status of a whole run ---

TEST(RunOutputs, CaptureEndsWithTheLastPictureAndScreenshotIsWritten) {
  test::ScratchFolder folder;
  RunOptions options;
  options.headless = true;
  options.no_gus = true;
  options.commands = {"LOGOSHOW"};  // draws its logo and ends at once
  options.capture_path = folder.File("logo.cap").string();
  options.screenshot_path = folder.File("logo shot.png").string();
  ASSERT_EQ(app::Run(options), 0);

  const auto frames = host::ReadCapture(options.capture_path);
  ASSERT_FALSE(frames.empty());
  const auto& closing = frames.back().pixels;
  EXPECT_GT(std::count_if(closing.begin(), closing.end(), [](std::uint8_t p) { return p != 0; }),
            1000)
      << "the capture ends with the logo";

  std::ifstream png(options.screenshot_path, std::ios::binary);
  std::vector<std::uint8_t> head(24);
  png.read(reinterpret_cast<char*>(head.data()), 24);
  ASSERT_TRUE(png) << "no screenshot";
  EXPECT_EQ(std::vector<std::uint8_t>(head.begin(), head.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  EXPECT_EQ(head[18] * 256 + head[19], 320);  // IHDR width
  EXPECT_EQ(head[22] * 256 + head[23], 200);  // and height
}

// A capture holds mode-13h frames: a run that showed only the text screen says so in
// one line, and one that showed a mode-13h picture at any point says nothing.
TEST(RunOutputs, ACaptureOfOnlyTheTextScreenSaysSo) {
  struct Case {
    std::vector<std::string> commands;
    bool said;
  };
  for (const Case& c : {Case{{"MEM"}, true}, Case{{"ECHO hi", "SET X=1"}, true}, Case{{"LOGOSHOW"}, false},
                        Case{{"LOGOSHOW", "MEM"}, false}, Case{{"MEM", "LOGOSHOW"}, false}}) {
    SCOPED_TRACE(c.commands.front());
    test::ScratchFolder folder;
    RunOptions options;
    options.headless = true;
    options.no_gus = true;
    options.commands = c.commands;
    options.capture_path = folder.File("text.cap").string();
    options.console_out = [](std::string_view) {};
    std::ostringstream err;
    std::streambuf* const before = std::cerr.rdbuf(err.rdbuf());
    const int status = app::Run(options);
    std::cerr.rdbuf(before);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(options.capture_path));
    if (c.said) {
      EXPECT_EQ(err.str(), "demopack: --capture: the run showed nothing in mode 13h, only the text screen, "
                           "which a capture does not hold (" + options.capture_path +
                           "); --screenshot or demopack record show it\n");
    } else {
      EXPECT_EQ(err.str(), "");
    }
  }
}

// A run's outputs (--capture, --wav, --screenshot) into a mounted drive, or over a file
// that is there without --force: refused by name before anything runs, nothing changed.
TEST(RunOutputs, OutputsIntoADriveOrOverAFileAreRefusedBeforeTheRun) {
  test::ScratchFolder folder;
  const auto mine = folder.Write("disk/TUNES/DEMO.MOD", "the user's tune");
  const auto there = folder.Write("there.out", "an earlier output");
  struct Case {
    const char* option;
    std::string RunOptions::*path;
  };
  const Case cases[] = {{"--capture", &RunOptions::capture_path},
                        {"--screenshot", &RunOptions::screenshot_path},
                        {"--wav", &RunOptions::wav_path}};
  for (const Case& c : cases) {
    for (const auto& [target, refusal] :
         {std::pair{mine, std::string("which the run mounts as a drive")},
          std::pair{there, std::string("is already there (--force replaces it)")}}) {
      RunOptions options;
      options.headless = true;
      options.commands = {"LOGOSHOW"};
      options.drives = {"E=" + (folder.path() / "disk").string()};
      options.capture_path = folder.File("never.cap").string();
      options.*c.path = target.string();
      try {
        app::Run(options);
        ADD_FAILURE() << c.option << " " << target << ": accepted";
      } catch (const UsageError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(std::string(c.option) + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(refusal), std::string::npos) << message;
      }
      if (std::string(c.option) != "--capture") {
        EXPECT_FALSE(std::filesystem::exists(options.capture_path)) << "the run went ahead";
      }
    }
  }
  EXPECT_EQ(std::filesystem::file_size(mine), 15u);
  EXPECT_EQ(std::filesystem::file_size(there), 17u);
}

// In a child whose files may not grow past 200,000 bytes (SIGXFSZ ignored, as demopack
// ignores it): the capture reaches the limit midway. Exits 0 when the run
// failed naming the capture and the limit, and neither output nor any temporary file is
// left.
[[noreturn]] void RunPastTheSizeLimit(const std::filesystem::path& dir) {
  std::signal(SIGXFSZ, SIG_IGN);
  ExportDefaultDrive(dir / "c");
  RunOptions options;
  options.headless = true;
  options.commands = {"RECFILL"};
  options.drives = {"C=" + (dir / "c").string()};
  options.capture_path = (dir / "out" / "run.cap").string();
  options.wav_path = (dir / "out" / "run.wav").string();
  std::filesystem::create_directory(dir / "out");
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 200'000;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::string mistakes;
  try {
    app::Run(options);
    mistakes += "the run succeeded\n";
  } catch (const std::exception& e) {
    if (std::string(e.what()) != "cannot write " + options.capture_path +
                                      ": the file-size limit was reached") {
      mistakes += std::string("message: ") + e.what() + "\n";
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
    mistakes += entry.path().filename().string() + " is left\n";
  }
  std::fputs(mistakes.c_str(), stderr);
  ::_exit(mistakes.empty() ? 0 : 1);
}

TEST(RunOutputsDeathTest, AFailedRunLeavesNoOutputs) {
  test::ScratchFolder folder;
  EXPECT_EXIT(RunPastTheSizeLimit(folder.path()), ::testing::ExitedWithCode(0), "^$");
}

TEST(RunOutputs, CtrlCDuringAHeadlessRunGives130WithTheOutputsWritten) {
  BlockInterruptSignals();  // as main() does
  test::ScratchFolder folder;
  RunOptions options;
  options.headless = true;
  options.no_gus = true;
  options.commands = {"HYPZOOM", "LOGOSHOW"};  // LOGOSHOW would end it with 0
  options.capture_path = folder.File("cut.cap").string();
  options.screenshot_path = folder.File("cut.png").string();
  Registration interrupter;
  const int status = app::Run(options, [&interrupter](Session& session) {
    Machine& machine = session.machine();
    interrupter = machine.AddFrameObserver([&machine](const FrameEvent&) {
      if (machine.frames_started() != 100) return;
      ::kill(::getpid(), SIGINT);
      // Wait for the watcher to act, so the run cannot end first.
      for (int i = 0; i < 10000 && !machine.stop_requested(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  });
  EXPECT_EQ(status, kInterruptedStatus);
  const auto frames = host::ReadCapture(options.capture_path);
  EXPECT_GE(frames.size(), 99u);
  EXPECT_LT(frames.size(), 200u) << "the run stopped in HYPZOOM";
  EXPECT_TRUE(std::filesystem::exists(options.screenshot_path));
}

}  // namespace
}  // namespace demopack::app

// Outputs as a user relies on them: never written over the run's inputs or into a
// mounted drive, never replacing a file without --force, whole under their name or not
// there at all, and a recording cut short kept under a name that says so.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "app/interrupt_watch.h"
#include "app/manifest.h"
#include "app/record_command.h"
#include "app/run_outputs.h"
#include "app/usage_error.h"
#include "host/output_file.h"
#include "testing/media/media_probe.h"
#include "testing/scratch_dir.h"

namespace demopack {
namespace {

namespace fs = std::filesystem;
using app::RecordOptions;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Files of `folder` whose names say they are temporary outputs still being written.
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.find(".partial-") != std::string::npos) found.push_back(name);
  }
  return found;
}

RecordOptions Recording(const fs::path& output, std::vector<std::string> commands) {
  RecordOptions options;
  options.output = output.string();
  options.size = "320x240";
  options.run.commands = std::move(commands);
  return options;
}

// The outputs a record command can name, each set to `path`.
struct NamedOutput {
  const char* option;
  void (*set)(RecordOptions&, const std::string& path);
};

const NamedOutput kOutputs[] = {
    {"record", [](RecordOptions& o, const std::string& p) { o.output = p; }},
    {"--capture", [](RecordOptions& o, const std::string& p) { o.run.capture_path = p; }},
    {"--screenshot", [](RecordOptions& o, const std::string& p) { o.run.screenshot_path = p; }},
    {"--wav", [](RecordOptions& o, const std::string& p) { o.run.wav_path = p; }},
};

TEST(OutputSafety, NoOutputGoesIntoAMountedDrive) {
  test::ScratchDir dir;
  const auto tune = dir.Write("disk/SHOWS/INTRO.MP4", "the user's video");
  const auto disk = dir.path() / "disk";
  fs::create_directory_symlink(disk, dir.path() / "link");
  struct Case {
    const char* what;
    fs::path output;
    std::string drive;
  };
  const Case cases[] = {
      {"a file of the drive", tune, "E=" + disk.string()},
      {"a new file in a subfolder", disk / "SHOWS" / "NEW.MP4", "E=" + disk.string()},
      {"through a link to the folder", dir.path() / "link" / "SHOWS" / "INTRO.MP4",
       "E=" + disk.string()},
      {"the drive given through the link", tune, "E=" + (dir.path() / "link").string()},
      {"a folder above the output mounted", tune, "C=" + disk.string()},
      {"the drive's folder itself", disk, "E=" + disk.string()},
  };
  for (const NamedOutput& output : kOutputs) {
    for (const Case& c : cases) {
      if (c.output == disk && std::string(output.option) == "record") continue;  // no extension
      const std::string what = std::string(output.option) + ", " + c.what;
      auto options = Recording(dir.File("out.mp4"), {"LOGOSHOW"});
      options.run.drives = {c.drive};
      options.run.force = true;  // even so
      output.set(options, c.output.string());
      try {
        app::RunRecordCommand(options);
        ADD_FAILURE() << what << ": accepted";
      } catch (const app::UsageError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(std::string(output.option) + ": ", 0), 0u)
            << what << ": " << message;
        EXPECT_NE(message.find("which the run mounts as a drive"), std::string::npos)
            << what << ": " << message;
      }
      EXPECT_FALSE(fs::exists(dir.File("out.mp4"))) << what << ": the run went ahead";
    }
  }
  EXPECT_EQ(Contents(tune), "the user's video");
  EXPECT_FALSE(fs::exists(disk / "SHOWS" / "NEW.MP4"));
  EXPECT_TRUE(Leftovers(disk / "SHOWS").empty());
}

// The extension a file of `output` takes: the run outputs' own, .mp4 for the recording.
std::string ExtensionOf(const NamedOutput& output) {
  for (const auto& run_output : app::RunOutputs()) {
    if (std::string(run_output.option) == output.option) return run_output.extension;
  }
  return ".mp4";
}

TEST(OutputSafety, AnExistingFileIsReplacedOnlyWithForce) {
  test::ScratchDir dir;
  for (const NamedOutput& output : kOutputs) {
    std::string name = output.option;
    name = "old-" + name.substr(name.find_first_not_of('-')) + ExtensionOf(output);
    const auto old = dir.Write(name, "an earlier file");
    auto options = Recording(dir.File("out.mp4"), {"LOGOSHOW"});
    output.set(options, old.string());
    try {
      app::RunRecordCommand(options);
      ADD_FAILURE() << output.option << ": replaced without --force";
    } catch (const app::UsageError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(output.option) + ": " + old.string() +
                                           " is already there (--force replaces it)");
    }
    EXPECT_EQ(Contents(old), "an earlier file") << output.option;
    EXPECT_FALSE(fs::exists(dir.File("out.mp4"))) << output.option << ": the run went ahead";

    options.run.force = true;
    EXPECT_EQ(app::RunRecordCommand(options), 0) << output.option;
    EXPECT_NE(Contents(old), "an earlier file") << output.option << ": not replaced";
    EXPECT_GE(fs::file_size(old), 44u) << output.option;
    fs::remove(dir.File("out.mp4"));
    EXPECT_TRUE(Leftovers(dir.path()).empty()) << output.option;
  }
}

// In a child process whose files may not grow past `limit` bytes (a disk that fills up
// midway through a file), with SIGXFSZ ignored as demopack ignores it: records with
// `output` set to `name` (the video in `jobs` stretches). Exits 0 when the run failed
// with the limit named, nothing is under the final name and no temporary file is left;
// prints what went wrong otherwise.
[[noreturn]] void RecordPastTheSizeLimit(const fs::path& dir, const NamedOutput& output,
                                         const std::string& name, rlim_t limit, int jobs) {
  std::signal(SIGXFSZ, SIG_IGN);
  const auto target = dir / name;
  // The package's drive C: from a folder, so that the run itself writes only outputs.
  app::ExportDefaultDrive(dir / "c");
  auto options = Recording(dir / "main.mp4", {"HYPZOOM"});
  if (std::string(output.option) != "record") options = Recording(dir / "main.png", {"HYPZOOM"});
  options.run.drives = {"C=" + (dir / "c").string()};
  options.jobs = jobs;
  output.set(options, target.string());
  rlimit rl{};
  rl.rlim_cur = rl.rlim_max = limit;
  ::setrlimit(RLIMIT_FSIZE, &rl);
  std::ostringstream mistakes;
  try {
    app::RunRecordCommand(options);
    mistakes << "the run succeeded\n";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (message.find("the file-size limit was reached") == std::string::npos ||
        message.find(target.filename().string()) == std::string::npos) {
      mistakes << "message: " << message << "\n";
    }
  }
  if (fs::exists(target)) mistakes << target << " is there\n";
  for (const auto& left : Leftovers(dir)) mistakes << left << " is left\n";
  std::fputs(mistakes.str().c_str(), stderr);
  ::_exit(mistakes.str().empty() ? 0 : 1);
}

TEST(OutputSafetyDeathTest, AFileThatReachesTheSizeLimitIsRemovedWithTheReason) {
  struct Case {
    const char* option;
    const char* name;
    rlim_t limit;
    int jobs = 0;
  };
  const Case cases[] = {
      {"record", "cut.mp4", 20'000},      {"record", "cut.mkv", 20'000},
      // A stretch's packets, kept aside, reach the limit: every stretch ends.
      {"record", "cut.webm", 20'000, 3},  {"record", "cut.mp4", 60'000, 4},
      {"--capture", "cut.cap", 200'000},  {"--wav", "cut.wav", 20'000},
      {"--screenshot", "cut.png", 1'000},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    const NamedOutput* output = nullptr;
    for (const auto& o : kOutputs) {
      if (std::string(o.option) == c.option) output = &o;
    }
    ASSERT_NE(output, nullptr);
    EXPECT_EXIT(RecordPastTheSizeLimit(dir.path(), *output, c.name, c.limit, c.jobs),
                ::testing::ExitedWithCode(0), "^$")
        << c.option << " " << c.name;
  }
}

// Sends Ctrl+C to this process from the thread of the run, as a terminal would, and
// waits until the watcher has taken it (it is no longer pending): from then on the run
// is being stopped, wherever the machine is.
void InterruptAndWaitUntilTaken() {
  ::kill(::getpid(), SIGINT);
  for (;;) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) == 0) return;
    std::this_thread::yield();
  }
}

// What a command wrote on std::cerr while it ran.
template <typename Command>
std::string ErrorsOf(Command command, int& status) {
  std::ostringstream err;
  std::streambuf* const before = std::cerr.rdbuf(err.rdbuf());
  try {
    status = command();
  } catch (...) {
    std::cerr.rdbuf(before);
    throw;
  }
  std::cerr.rdbuf(before);
  return err.str();
}

TEST(OutputSafety, AnInterruptedRecordingIsKeptAsPartialAndTheOldFileStays) {
  app::BlockInterruptSignals();  // as main() does
  test::ScratchDir dir;
  const auto old = dir.Write("show.mp4", "a good earlier recording");
  auto options = Recording(old, {"HYPZOOM", "HOLD 60", "HOLD 60", "HOLD 60"});
  options.run.force = true;
  options.jobs = 1;  // one encoder: the frames counted are the file's (stretches: record_stretches_test)
  // Ctrl+C once the recording has frames (the counting pass records none).
  bool sent = false;
  options.on_progress = [&sent](std::uint64_t frames) {
    if (!sent && frames >= 100) {
      sent = true;
      InterruptAndWaitUntilTaken();
    }
  };
  int status = 0;
  const std::string said = ErrorsOf([&] { return app::RunRecordCommand(options); }, status);
  ASSERT_TRUE(sent) << "the recording never reached 100 frames";
  EXPECT_EQ(status, app::kInterruptedStatus);
  EXPECT_EQ(Contents(old), "a good earlier recording");
  const auto partial = dir.File("show.partial.mp4");
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_EQ(said.rfind("wrote " + partial.string() + ": ", 0), 0u) << said;
  EXPECT_NE(said.find(" frames, interrupted)"), std::string::npos) << said;
  const auto media = test::ProbeMedia(partial);
  EXPECT_EQ(media.width, 320);
  EXPECT_GT(media.video_frames, 1);
  EXPECT_LT(media.video_frames, 4300) << "the run was not cut short";
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// Ctrl+C before the recording's first frame (as it begins, or before the clip's first
// frame): one line says that nothing was recorded, and nothing is left behind.
TEST(OutputSafety, AnInterruptBeforeTheFirstFrameSaysNothingWasRecorded) {
  app::BlockInterruptSignals();
  test::ScratchDir dir;
  const auto old = dir.Write("show.mp4", "a good earlier recording");
  auto options = Recording(old, {"HOLD 60", "HOLD 60", "HOLD 60", "HOLD 60"});
  options.run.force = true;
  options.from = "16000";  // the recording pass goes quietly until then
  // Ctrl+C as the recording pass begins: at its first line of text (the counting pass,
  // before it, prints nothing), long before the clip's first frame.
  options.run.commands.insert(options.run.commands.begin(), "ECHO go");
  bool sent = false;
  options.run.console_out = [&sent](std::string_view) {
    if (sent) return;
    sent = true;
    InterruptAndWaitUntilTaken();
  };
  int status = 0;
  const std::string said = ErrorsOf([&] { return app::RunRecordCommand(options); }, status);
  ASSERT_TRUE(sent);
  EXPECT_EQ(status, app::kInterruptedStatus);
  EXPECT_EQ(said, "demopack: record: interrupted before a frame was recorded; nothing was written to " +
                      old.string() + "\n");
  EXPECT_EQ(Contents(old), "a good earlier recording");
  EXPECT_FALSE(fs::exists(dir.File("show.partial.mp4")));
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// Another user who can write the folder plants something at a name of the run's set
// (the recording, its manifest, its report) while the recording is being written, once
// its temporary file is there: the run refuses the name at the end with one line, never
// writes through the link or over the file, and keeps the recording under its partial
// name; no file of the set is left under its name. --force changes nothing: it allows
// replacing what was there when the run was checked, not what appeared since.
TEST(OutputSafety, SomethingPlantedAtANameDuringTheRunIsRefusedAndNothingIsReplaced) {
  struct Case {
    const char* what;
    const char* name;
    bool link;  // a link to precious.txt; otherwise a file of its own
  };
  const Case cases[] = {
      {"a link at the recording's name", "out.mp4", true},
      {"a link at the manifest's name", "out.mp4.manifest.json", true},
      {"a link at the report's name", "left.txt", true},
      {"a file at the manifest's name", "out.mp4.manifest.json", false},
  };
  for (const bool force : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (force ? ", with --force" : ""));
      test::ScratchDir dir;
      const auto precious = dir.Write("precious.txt", "the user's own text");
      auto options = Recording(dir.File("out.mp4"), {"HYPZOOM", "HOLD 20"});
      options.manifest = true;
      options.fps = 30;
      options.report_path = dir.File("left.txt").string();
      options.run.force = force;
      const auto planted = dir.File(c.name);
      std::atomic<bool> done{false};
      std::atomic<bool> planted_in_time{false};
      std::thread planter([&] {
        while (!done.load()) {
          if (!Leftovers(dir.path()).empty()) {
            if (c.link) {
              fs::create_symlink(precious, planted);
            } else {
              std::ofstream(planted) << "someone else's file";
            }
            planted_in_time = true;
            return;
          }
          std::this_thread::yield();
        }
      });
      std::string message;
      try {
        app::RunRecordCommand(options);
      } catch (const std::runtime_error& e) {
        message = e.what();
      }
      done = true;
      planter.join();
      ASSERT_TRUE(planted_in_time) << "the run ended before its file was there";
      EXPECT_EQ(message, "cannot write " + planted.string() + ": something else made " +
                             planted.string() + " while the run wrote it; the recording is kept as " +
                             dir.File("out.partial.mp4").string());
      EXPECT_EQ(Contents(precious), "the user's own text");
      if (c.link) {
        EXPECT_EQ(fs::read_symlink(planted), precious);
      } else {
        EXPECT_EQ(Contents(planted), "someone else's file");
      }
      for (const char* name : {"out.mp4", "out.mp4.manifest.json", "left.txt"}) {
        if (dir.File(name) != planted) {
          EXPECT_FALSE(fs::exists(dir.File(name))) << name;
        }
      }
      EXPECT_GT(test::ProbeMedia(dir.File("out.partial.mp4")).video_frames, 100);
      EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
  }
}

// Two runs recording the same name with a manifest, started together, each in a
// process of its own: one writes its set, the other is refused (at its check, or at
// the end with its recording kept as partial); the set under the names is one run's,
// whole: its manifest describes the file beside it. A few rounds, each waited for.
TEST(OutputSafety, TwoRunsOfTheSameNameLeaveOneWholeSet) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    test::ScratchDir dir;
    const auto output = dir.File("same.mp4");
    pid_t children[2] = {};
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto options = Recording(output, {"HYPZOOM"});
        options.manifest = true;
        int status = 0;
        try {
          status = app::RunRecordCommand(options);
        } catch (const app::UsageError& e) {
          status = std::string(e.what()).find("is already there") != std::string::npos ? 2 : 3;
        } catch (const std::runtime_error& e) {
          status = std::string(e.what()).find("while the run wrote it; the recording is kept as") !=
                           std::string::npos ? 1 : 3;
        }
        ::_exit(status);
      }
    }
    int statuses[2] = {};
    for (int i = 0; i < 2; ++i) {
      int raw = 0;
      ASSERT_EQ(::waitpid(children[i], &raw, 0), children[i]);
      ASSERT_TRUE(WIFEXITED(raw));
      statuses[i] = WEXITSTATUS(raw);
    }
    std::sort(std::begin(statuses), std::end(statuses));
    EXPECT_EQ(statuses[0], 0);
    EXPECT_TRUE(statuses[1] == 1 || statuses[1] == 2) << statuses[1] << " (3: another message)";
    const auto manifest = app::ParseManifest(Contents(dir.File("same.mp4.manifest.json")));
    EXPECT_EQ(manifest.output_sha256, app::FileSha256(output));
    EXPECT_EQ(fs::exists(dir.File("same.partial.mp4")), statuses[1] == 1);
    EXPECT_TRUE(Leftovers(dir.path()).empty());
  }
}

// A disk that fills up after the recording, while its manifest is written (a small
// file system of its own: tmpfs with room for the recording and little more, in a
// child process with a mount namespace of its own, as root): neither is left under its
// name; the recording is kept under its partial name and the line says so.
TEST(OutputSafety, ADiskFullForTheManifestLeavesNeitherUnderItsName) {
  test::ScratchDir dir;
  // The same recording first where there is room, for its size (one encoder thread:
  // the same bytes every time).
  auto options = Recording(dir.File("measure.mp4"), {"HYPZOOM"});
  options.threads = 1;
  ASSERT_EQ(app::RunRecordCommand(options), 0);
  const auto size = fs::file_size(dir.File("measure.mp4"));
  const auto disk = dir.File("disk");
  fs::create_directory(disk);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for the recording and 12 kB more; its manifest of 700 frames takes 31 kB.
    const std::string room = "size=" + std::to_string(size + 12 * 1024);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, room.c_str()) != 0) {
      std::_Exit(77);
    }
    auto full = Recording(disk / "clip.mp4", {"HYPZOOM"});
    full.threads = 1;
    full.manifest = true;
    std::string said;
    try {
      app::RunRecordCommand(full);
    } catch (const std::runtime_error& e) {
      said = e.what();
    }
    const std::string expected = "cannot write " + (disk / "clip.mp4.manifest.json").string() +
                                 ": the disk is full; the recording is kept as " +
                                 (disk / "clip.partial.mp4").string();
    if (said != expected) {
      std::fprintf(stderr, "said: %s\n", said.c_str());
      std::_Exit(10);
    }
    if (fs::exists(disk / "clip.mp4") || fs::exists(disk / "clip.mp4.manifest.json")) {
      std::_Exit(11);
    }
    if (fs::file_size(disk / "clip.partial.mp4") != size) std::_Exit(12);
    if (!Leftovers(disk).empty()) std::_Exit(13);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "cannot mount a small file system here: needs root, as in CI";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 another line, 11 a file under its name, 12 not the "
                                       "recording, 13 a temporary file left";
}

// A temporary file of a run killed outright (its lock gone with it) is removed by the
// next output made in the same folder; one that a living writer holds is left alone.
TEST(OutputFile, TemporaryFilesOfADeadRunAreRemovedByTheNextOne) {
  test::ScratchDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host::OutputFile left(dir.File("a.mp4"));
    std::ofstream(left.path()) << "half a recording";
    ::kill(::getpid(), SIGKILL);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFSIGNALED(raw));
  ASSERT_EQ(Leftovers(dir.path()).size(), 1u);
  host::OutputFile living(dir.File("b.mp4"));
  EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{living.path().filename().string()});
  host::OutputFile another(dir.File("c.mp4"));
  EXPECT_EQ(Leftovers(dir.path()).size(), 2u) << "a living writer's file stays";
}

TEST(OutputFile, IsNamedOnlyWhenCommittedAndRemovedOtherwise) {
  test::ScratchDir dir;
  const auto name = dir.File("a.bin");
  {
    host::OutputFile file(name);
    EXPECT_EQ(file.path().parent_path(), dir.path());
    EXPECT_TRUE(fs::exists(file.path()));
    EXPECT_FALSE(fs::exists(name));
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "abandoned: removed";
  {
    host::OutputFile file(name);
    std::ofstream(file.path()) << "whole";
    file.Commit();
    EXPECT_FALSE(file.pending());
  }
  EXPECT_EQ(Contents(name), "whole");
  {
    host::OutputFile file(name);
    std::ofstream(file.path()) << "cut";
    EXPECT_EQ(file.KeepPartial(), dir.File("a.partial.bin"));
  }
  EXPECT_EQ(Contents(name), "whole");
  EXPECT_EQ(Contents(dir.File("a.partial.bin")), "cut");
  EXPECT_EQ(host::PartialNameOf("x/demo.mp4"), fs::path("x/demo.partial.mp4"));
  EXPECT_THROW(host::OutputFile(dir.File("no-folder") / "a.bin"), std::runtime_error);
}

TEST(OutputFile, ReasonsAreSaidInWords) {
  EXPECT_EQ(host::WriteFailure(ENOSPC), "the disk is full");
  EXPECT_EQ(host::WriteFailure(EFBIG), "the file-size limit was reached");
  EXPECT_EQ(host::WriteFailure(ENOMEM), "out of memory");
  EXPECT_EQ(host::WriteFailure(EMFILE), "too many open files");
}

}  // namespace
}  // namespace demopack

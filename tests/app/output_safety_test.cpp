// Outputs as a user relies on them: never written over the run's inputs or into a
// mounted drive, never replacing a file without --force, whole under their name or not
// there at all, and a recording cut short kept under a name that says so.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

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
// `output` set to `name`. Exits 0 when the run failed with the limit named, nothing is
// under the final name and no temporary file is left; prints what went wrong otherwise.
[[noreturn]] void RecordPastTheSizeLimit(const fs::path& dir, const NamedOutput& output,
                                         const std::string& name, rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  const auto target = dir / name;
  // The package's drive C: from a folder, so that the run itself writes only outputs.
  app::ExportDefaultDrive(dir / "c");
  auto options = Recording(dir / "main.mp4", {"HYPZOOM"});
  if (std::string(output.option) != "record") options = Recording(dir / "main.png", {"HYPZOOM"});
  options.run.drives = {"C=" + (dir / "c").string()};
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
  };
  const Case cases[] = {
      {"record", "cut.mp4", 20'000},      {"record", "cut.mkv", 20'000},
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
    EXPECT_EXIT(RecordPastTheSizeLimit(dir.path(), *output, c.name, c.limit),
                ::testing::ExitedWithCode(0), "^$")
        << c.option << " " << c.name;
  }
}

// Sends Ctrl+C to this process once a temporary output in `folder` holds more than
// `bytes` (0: once one is there), unless `done` comes first.
class InterruptWhenWritten {
 public:
  InterruptWhenWritten(const fs::path& folder, std::uintmax_t bytes)
      : thread_([this, folder, bytes] {
          while (!done_) {
            for (const auto& name : Leftovers(folder)) {
              std::error_code error;
              const auto size = fs::file_size(folder / name, error);
              if (!error && (bytes == 0 || size > bytes)) {
                sent_ = true;
                ::kill(::getpid(), SIGINT);
                return;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  // Ends the watch; whether the signal was sent.
  bool Stop() {
    done_ = true;
    thread_.join();
    return sent_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> sent_{false};
  std::thread thread_;
};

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
  // Ctrl+C once the recording pass has written frames into its file, past the header
  // (the counting pass writes none).
  InterruptWhenWritten interrupter(dir.path(), 4096);
  int status = 0;
  const std::string said = ErrorsOf([&] { return app::RunRecordCommand(options); }, status);
  ASSERT_TRUE(interrupter.Stop()) << "the recording ended before it was seen written";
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
  InterruptWhenWritten interrupter(dir.path(), 0);
  int status = 0;
  const std::string said = ErrorsOf([&] { return app::RunRecordCommand(options); }, status);
  ASSERT_TRUE(interrupter.Stop());
  EXPECT_EQ(status, app::kInterruptedStatus);
  EXPECT_EQ(said, "demopack: record: interrupted before a frame was recorded; nothing was written to " +
                      old.string() + "\n");
  EXPECT_EQ(Contents(old), "a good earlier recording");
  EXPECT_FALSE(fs::exists(dir.File("show.partial.mp4")));
  EXPECT_TRUE(Leftovers(dir.path()).empty());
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

// `demopack verify` of a manifest from anyone: crafted manifests, each run in a process
// of its own and waited for to its end, give their one line and status and never read
// outside files, block on a pipe or a device, run past what the manifest says, or take
// memory without bound; the first Ctrl+C ends a verification under way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/manifest.h"
#include "testing/demopack_process.h"
#include "testing/scratch_folder.h"
#include "testing/wait_until.h"

namespace demopack::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = "clip.mp4.manifest.json";

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A folder with a short recording of HYPZOOM with a tune of its own beside it, made as
// a user makes one, and its manifest.
class VerifySafety : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(shared_);
    fs::copy_file(DEMOPACK_BINARY_DIR "/generated/content/DEMO.MOD", File("song.mod"));
    const auto parsed =
        ParseCommandLine({"record", File("clip.mp4").string(), "--size", "320x240", "--to", "40",
                          "--manifest", "--tune", File("song.mod").string(), "HYPZOOM"});
    ASSERT_TRUE(parsed.command.has_value()) << parsed.err;
    ASSERT_EQ(RunCommandLine(*parsed.command), 0);
    honest_ = ParseManifest(Contents(File(kManifest)));
  }

  // Verifies the manifest in a process of its own; its status (nothing when it did not
  // end within the safety net) and its standard error.
  std::pair<std::optional<int>, std::string> Verify(const std::vector<std::string>& extra = {},
                                                    int signal = 0) {
    std::vector<std::string> args = {"verify", kManifest};
    args.insert(args.end(), extra.begin(), extra.end());
    // Its memory bounded well above what any manifest may take (the sanitizers need
    // address space of their own).
    std::vector<test::Limit> limits;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    limits.push_back({RLIMIT_AS, rlim_t{2} << 30});
#endif
    test::LimitedCommand command(args, shared_, limits);
    if (!command.started()) return {std::nullopt, "not started"};
    if (signal != 0) {
      // Once the run is under way: its temporary drive is there.
      if (!test::WaitUntil([&] { return RunUnderWay(command.pid()); })) return {std::nullopt, "never under way"};
      ::kill(command.pid(), signal);
    }
    const auto status = command.ExitStatus();
    return {status, command.ErrorText()};
  }

  // Whether the process `pid` has made its temporary drive (named with its id).
  bool RunUnderWay(pid_t pid) const {
    const std::string prefix = "demopack-drive-" + std::to_string(pid) + "-";
    for (const auto& entry : fs::directory_iterator(shared_)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  fs::path File(const std::string& name) const {
    return shared_ / name;
  }

  test::ScratchFolder folder_;
  const fs::path shared_ = folder_.path() / "shared";  // the manifest's folder
  Manifest honest_;
};

// A crafted manifest: the honest one changed by `change`, or a text of its own.
struct Crafted {
  const char* what;
  std::function<void(Manifest&, const fs::path& folder)> change;
  std::string says;  // the line after "demopack verify: clip.mp4.manifest.json: "
  int status;
  std::function<std::string()> text;  // instead of the manifest, when set
};

TEST_F(VerifySafety, EveryCraftedManifestEndsWithItsOneLine) {
  const std::string outside_tune = "its tune ";
  const Crafted cases[] = {
      {"the honest manifest", [](Manifest&, const fs::path&) {}, "", 0, {}},
      {"the recording named /dev/zero",
       [](Manifest& m, const fs::path&) { m.output_name = "/dev/zero"; },
       "its recording's name \"/dev/zero\" is not a file beside the manifest",
       1,
       {}},
      {"the recording named ../../../../etc/shadow",
       [](Manifest& m, const fs::path&) { m.output_name = "../../../../etc/shadow"; },
       "its recording's name \"../../../../etc/shadow\" is not a file beside the manifest",
       1,
       {}},
      {"the recording a pipe beside the manifest",
       [](Manifest& m, const fs::path& folder) {
         ::mkfifo((folder / "pipe.mp4").c_str(), 0600);
         m.output_name = "pipe.mp4";
         m.arguments[1] = "pipe.mp4";
       },
       "the run matches, but the recording pipe.mp4 is not a file",
       1,
       {}},
      {"the recording renamed .webm",
       [](Manifest& m, const fs::path& folder) {
         fs::rename(folder / "clip.mp4", folder / "clip.webm");
         m.output_name = "clip.webm";
       },
       "its command records clip.mp4, not the file it names, clip.webm",
       1,
       {}},
      {"--quality 40 added",
       [](Manifest& m, const fs::path&) {
         m.arguments.insert(m.arguments.begin() + 2, {"--quality", "40"});
       },
       "the file matches, but its command says crf 40 and clip.mp4 holds crf 18.0 (the quality)",
       1,
       {}},
      {"--size 640x400 instead",
       [](Manifest& m, const fs::path&) {
         *(std::find(m.arguments.begin(), m.arguments.end(), "320x240")) = "640x400";
       },
       "the file matches, but its command says 640x400 and clip.mp4 holds 320x240 (the size)",
       1,
       {}},
      {"--pixel-format yuv444p added",
       [](Manifest& m, const fs::path&) {
         m.arguments.insert(m.arguments.begin() + 2, {"--pixel-format", "yuv444p"});
       },
       "the file matches, but its command says yuv444p and clip.mp4 holds yuv420p (the pixel "
       "format)",
       1,
       {}},
      {"--fps 60 added, the counts to match",
       [](Manifest& m, const fs::path&) {
         m.arguments.insert(m.arguments.begin() + 2, {"--fps", "70"});
         m.fps = 70;
       },
       "the file matches, but its command says 70 frames a second and clip.mp4 holds 125875/1796 "
       "frames a "
       "second (the frame rate)",
       1,
       {}},
      {"the recording and its command renamed .webm",
       [](Manifest& m, const fs::path& folder) {
         fs::rename(folder / "clip.mp4", folder / "clip.webm");
         m.output_name = "clip.webm";
         m.arguments[1] = "clip.webm";
       },
       "the file matches, but its command says WebM and clip.webm holds mov,mp4,m4a,3gp,3g2,mj2 "
       "(the "
       "container)",
       1,
       {}},
      {"--tune /dev/zero added",
       [](Manifest& m, const fs::path&) {
         for (auto& arg : m.arguments) {
           if (arg.ends_with("song.mod")) arg = "/dev/zero";
         }
       },
       "its tune /dev/zero is not in the manifest's folder (name it on the command line to use it: "
       "--tune FILE)",
       1,
       {}},
      {"--tune a pipe in the manifest's folder",
       [](Manifest& m, const fs::path& folder) {
         ::mkfifo((folder / "tune.mod").c_str(), 0600);
         for (auto& arg : m.arguments) {
           if (arg.ends_with("song.mod")) arg = (folder / "tune.mod").string();
         }
         for (auto& input : m.inputs) input.path = (folder / "tune.mod").string();
       },
       "",
       1,
       {}},
      {"--drive D=/sys/kernel added",
       [](Manifest& m, const fs::path&) {
         m.arguments.insert(m.arguments.begin() + 2, {"--drive", "D=/sys/kernel"});
       },
       "its drive D: /sys/kernel is not in the manifest's folder (name it on the command line to "
       "use "
       "it: --drive L=DIR)",
       1,
       {}},
      {"--drive D=/ added",
       [](Manifest& m, const fs::path&) {
         m.arguments.insert(m.arguments.begin() + 2, {"--drive", "D=/"});
       },
       "its drive D: / is not in the manifest's folder (name it on the command line to use it: "
       "--drive L=DIR)",
       1,
       {}},
      {"--capture added",
       [](Manifest& m, const fs::path&) {
         m.arguments.insert(m.arguments.begin() + 2, {"--capture", "x.cap"});
       },
       "its command has --capture, which verify does not run (only the options of a run and its "
       "recording)",
       1,
       {}},
      {"record --help",
       [](Manifest& m, const fs::path&) {
         m.arguments = {"record", "--help"};
       },
       "its command only asks for help or the version; it records nothing",
       1,
       {}},
      {"100,000 HOLD 60 lines",
       [](Manifest& m, const fs::path&) {
         m.arguments.pop_back();
         m.arguments.erase(std::find(m.arguments.begin(), m.arguments.end(), "--to"),
                           std::find(m.arguments.begin(), m.arguments.end(), "--to") + 2);
         for (int i = 0; i < 100'000; ++i) m.arguments.push_back("HOLD 60");
         m.clip.run_frames = m.clip.last;
       },
       "the run goes on past the recording's end (40 frames); it was stopped there",
       1,
       {}},
      {"frames left out that the rate does not leave out",
       [](Manifest& m, const fs::path&) { m.left_out = 3; },
       "its count of frames left out (3) is not what the rate leaves out (0)",
       1,
       {}},
      {"one channel of sound",
       {},
       "not a readable manifest: its sound is not stereo (\"channels\")",
       1,
       nullptr},
      {"40 MB of a manifest",
       {},
       "not a readable manifest: it is far too large",
       1,
       [] { return std::string(40u << 20, '['); }},
      {"objects nested a million deep",
       {},
       "not a readable manifest: it nests deeper than a manifest does (more than 8 levels)",
       1,
       [] {
         std::string text;
         for (int i = 0; i < 1'000'000; ++i) text += "{\"a\":";
         return text + "1" + std::string(1'000'000, '}');
       }},
      {"four million empty lists in a list",
       {},
       "not a readable manifest: it is not a demopack recording manifest (a list in a list)",
       1,
       [] {
         std::string text = "{\"each\": [";
         for (int i = 0; i < 4'000'000; ++i) text += "[],";
         return text + "[]]}";
       }},
      {"four million texts in a list",
       {},
       "not a readable manifest: it holds more values than a manifest this demopack reads "
       "(3000000)",
       1,
       [] {
         std::string text = "{\"command\": [";
         for (int i = 0; i < 4'000'000; ++i) text += "\"\",";
         return text + "\"\"]}";
       }},
  };
  const std::string manifest = Contents(File(kManifest));
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    if (c.text) {
      text = c.text();
    } else if (!c.change) {
      text = manifest;
      const std::string from = "\"channels\": 2";
      text.replace(text.find(from), from.size(), "\"channels\": 1");
    } else {
      Manifest m = honest_;
      c.change(m, shared_);
      text = ManifestJson(m);
    }
    WriteText(File(kManifest), text);
    const auto [status, said] = Verify();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, c.status) << said;
    if (c.status == 0) {
      EXPECT_EQ(said, "");
    } else if (!c.says.empty()) {
      EXPECT_EQ(said, std::string("demopack verify: ") + kManifest + ": " + c.says + "\n");
    } else {
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find("its tune cannot be used: --tune: "), std::string::npos) << said;
    }
    if (fs::exists(File("clip.webm"))) fs::rename(File("clip.webm"), File("clip.mp4"));
  }
}

// A manifest as large as the limits allow, verified with too little memory for it at
// several limits: always one line and status 1 ("demopack: out of memory" or what is
// wrong with it), never the program ending at once. The sanitizers need more address
// space than these limits allow.
TEST_F(VerifySafety, OutOfMemoryIsTheUsualLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory takes more address space than these limits";
#else
  std::string text = "{\"command\": [";
  for (int i = 0; i < 1'700'000; ++i) text += "\"0123456789abcdef\",";
  WriteText(File(kManifest), text + "\"\"]}");
  for (rlim_t megabytes = 150; megabytes <= 450; megabytes += 50) {
    SCOPED_TRACE(megabytes);
    test::LimitedCommand command({"verify", kManifest}, shared_, {{RLIMIT_AS, megabytes << 20}});
    ASSERT_TRUE(command.started());
    const auto status = command.ExitStatus();
    ASSERT_TRUE(status.has_value()) << "still running";
    const std::string said = command.ErrorText();
    EXPECT_EQ(*status, 1) << said;
    EXPECT_TRUE(said == "demopack: out of memory\n" ||
                said == std::string("demopack verify: ") + kManifest +
                            ": not a readable manifest: it is not a demopack recording manifest\n")
        << said;
  }
#endif
}

// A tune or a drive outside the manifest's folder is used when the user names it.
TEST_F(VerifySafety, AnInputOutsideTheFolderIsUsedWhenNamedOnTheCommandLine) {
  const fs::path elsewhere = folder_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::rename(File("song.mod"), elsewhere / "song.mod");
  Manifest m = honest_;
  for (auto& arg : m.arguments) {
    if (arg.ends_with("song.mod")) arg = (elsewhere / "song.mod").string();
  }
  for (auto& input : m.inputs) input.path = (elsewhere / "song.mod").string();
  WriteText(File(kManifest), ManifestJson(m));
  const auto refused = Verify();
  EXPECT_EQ(refused.first, 1) << refused.second;
  EXPECT_NE(refused.second.find("is not in the manifest's folder"), std::string::npos)
      << refused.second;
  const auto named = Verify({"--tune", (elsewhere / "song.mod").string()});
  EXPECT_EQ(named.first, 0) << named.second;
}

// The first SIGTERM or SIGINT ends a verification whose run is under way, status 130.
TEST_F(VerifySafety, TheFirstSignalEndsIt) {
  Manifest m = honest_;
  m.arguments.pop_back();
  for (int i = 0; i < 1000; ++i) m.arguments.push_back("HOLD 60");
  m.arguments.erase(std::find(m.arguments.begin(), m.arguments.end(), "--to"),
                    std::find(m.arguments.begin(), m.arguments.end(), "--to") + 2);
  m.clip.run_frames = 1'000'000'000;
  WriteText(File(kManifest), ManifestJson(m));
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const auto [status, said] = Verify({}, signal);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 130) << said;
    // Inside the run it is stopped and says so; in the moment a pass is being set up,
    // the program ends at once.
    EXPECT_TRUE(said == std::string("demopack verify: ") + kManifest + ": interrupted\n" ||
                said == "\ndemopack: stopped at once\n")
        << said;
  }
}

}  // namespace
}  // namespace demopack::app

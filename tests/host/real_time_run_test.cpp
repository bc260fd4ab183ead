// A run watched in real time is the run a headless run makes: the window,
// `run --headless --realtime` and `--start-at`, with the sound device at its own pace (SDL's disk driver
// slower and faster than the sound), with no device at all, and with the process
// stopped for half a second in the middle, write the capture and the WAV file of the
// headless run byte for byte. Real time only decides when a frame is shown.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_folder.h"
#include "testing/wait_until.h"

extern char** environ;

namespace demopack {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBinary = DEMOPACK_BINARY_DIR "/app/demopack";

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `demopack run ARGS` with `env` added to the test's environment; its standard output
// goes to `out`, its standard error to `err`.
class RunningCommand {
 public:
  RunningCommand(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const fs::path& out, const fs::path& err) {
    std::vector<std::string> words = {kBinary, "run"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env_words(env);
    for (char** at = environ; *at != nullptr; ++at) env_words.emplace_back(*at);
    const auto pointers = [](std::vector<std::string>& strings) {
      std::vector<char*> list;
      for (auto& s : strings) list.push_back(s.data());
      list.push_back(nullptr);
      return list;
    };
    auto argv = pointers(words);
    auto envp = pointers(env_words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, kBinary, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningCommand() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  pid_t pid() const { return pid_; }
  bool Ended() {
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  // The exit status once it ended (waited for), -1 when killed by a signal.
  int Status() {
    if (!ended_) {
      ::waitpid(pid_, &status_, 0);
      ended_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

struct RealTimeCase {
  const char* name;
  std::vector<std::string> commands;  // empty: the whole package
  bool window = false;                // else --headless --realtime
  std::vector<std::string> env;       // the sound device
  bool stop_midway = false;           // SIGSTOP for half a second, at "ECHO MIDWAY"
  // The run ends saying once that the host fell behind: with no device the steady clock
  // paces, and the stop is half a second of it. (A stopped process stops its sound
  // device's thread too, which then goes on where it was: no gap to say.)
  bool says_it_fell_behind = false;
  std::vector<std::string> options = {};  // more options of the watched run
};

void PrintTo(const RealTimeCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> kDummyDevice = {"SDL_AUDIODRIVER=dummy"};
// SDL's disk driver sleeps this many ms a block of 1024 frames (21.3 ms of sound).
const std::vector<std::string> kSlowDevice = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null",
                                              "SDL_DISKAUDIODELAY=25"};  // 0.85 x
const std::vector<std::string> kFastDevice = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null",
                                              "SDL_DISKAUDIODELAY=19"};  // 1.12 x
const std::vector<std::string> kNoDevice = {"SDL_AUDIODRIVER=no-such-driver"};

const std::string kOrphea = "SET ORPHEA=2511100,C:\\SOUND";
const std::string kBrio = "BRIO C:\\TUNES\\DEMO.MOD";

class RealTimeRun : public ::testing::TestWithParam<RealTimeCase> {};

TEST_P(RealTimeRun, WritesTheHeadlessRunsCaptureAndWavByteForByte) {
  const auto& c = GetParam();
  test::ScratchFolder folder;
  const auto outputs = [&](const std::string& stem) {
    return std::vector<std::string>{"--capture", folder.File(stem + ".cap").string(), "--wav",
                                    folder.File(stem + ".wav").string()};
  };
  auto headless = outputs("headless");
  headless.insert(headless.begin(), "--headless");
  headless.insert(headless.end(), c.commands.begin(), c.commands.end());
  {
    RunningCommand reference(headless, {}, folder.File("headless.out"), folder.File("headless.err"));
    ASSERT_EQ(reference.Status(), 0) << Contents(folder.File("headless.err"));
  }

  auto watched = outputs("watched");
  if (c.window) {
    watched.insert(watched.begin(), "--window");
  } else {
    watched.insert(watched.begin(), {"--headless", "--realtime"});
  }
  watched.insert(watched.end(), c.options.begin(), c.options.end());
  watched.insert(watched.end(), c.commands.begin(), c.commands.end());
  std::vector<std::string> env = c.env;
  env.push_back("SDL_VIDEODRIVER=dummy");  // the window, shown to no one
  RunningCommand run(watched, env, folder.File("watched.out"), folder.File("watched.err"));
  ASSERT_GT(run.pid(), 0);
  if (c.stop_midway) {
    // The machine's console says where the run is; the stop comes there, then it
    // goes on as a stopped process does (SIGCONT).
    ASSERT_TRUE(test::WaitUntil([&] {
      return run.Ended() || Contents(folder.File("watched.out")).find("MIDWAY") != std::string::npos;
    })) << "the run never reached MIDWAY";
    ::kill(run.pid(), SIGSTOP);
    // The host stall under test: the process held still for half a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(run.pid(), SIGCONT);
  }
  ASSERT_EQ(run.Status(), 0) << Contents(folder.File("watched.err"));
  const auto capture = Contents(folder.File("watched.cap"));
  const auto expected_capture = Contents(folder.File("headless.cap"));
  ASSERT_FALSE(expected_capture.empty());
  constexpr std::size_t kFrameBytes = 768 + 64'000;
  EXPECT_EQ(capture.size() / kFrameBytes, expected_capture.size() / kFrameBytes) << "frames";
  EXPECT_TRUE(capture == expected_capture) << "the capture differs";
  EXPECT_TRUE(Contents(folder.File("watched.wav")) == Contents(folder.File("headless.wav")))
      << "the WAV file differs";
  if (c.says_it_fell_behind) {
    const std::string said = Contents(folder.File("watched.err"));
    const std::string line = "demopack: the host fell behind the run ";
    const auto at = said.find(line);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "said more than once: " << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WindowAndHeadless, RealTimeRun,
    ::testing::Values(
        RealTimeCase{"HeadlessRecfill", {kOrphea, kBrio, "RECFILL"}, false, kDummyDevice, false},
        RealTimeCase{"HeadlessSlowDevice", {kOrphea, kBrio, "HYPZOOM"}, false, kSlowDevice, false},
        RealTimeCase{"HeadlessFastDevice", {kOrphea, kBrio, "HYPZOOM"}, false, kFastDevice, false},
        RealTimeCase{"HeadlessStopped", {kOrphea, kBrio, "HOLD 1", "ECHO MIDWAY", "RECFILL"}, false,
                     kDummyDevice, true},
        RealTimeCase{"HeadlessNoDeviceStopped", {kOrphea, kBrio, "HOLD 1", "ECHO MIDWAY", "LOGOSHOW", "HOLD 1"},
                     false, kNoDevice, true, true},
        RealTimeCase{"WindowStopped", {kOrphea, kBrio, "RECFILL", "ECHO MIDWAY", "LOGOSHOW", "HOLD 1"}, true,
                     kDummyDevice, true},
        RealTimeCase{"WindowSlowDevice", {kOrphea, kBrio, "HYPZOOM"}, true, kSlowDevice, false},
        RealTimeCase{"WindowFastDeviceStopped", {kOrphea, kBrio, "HOLD 1", "ECHO MIDWAY", "HYPZOOM"}, true,
                     kFastDevice, true},
        RealTimeCase{"HeadlessStartAt", {kOrphea, kBrio, "HYPZOOM"}, false, kSlowDevice, false, false,
                     {"--start-at", "400"}},
        RealTimeCase{"WindowStartAtAProgram", {kOrphea, kBrio, "RECFILL", "HYPZOOM"}, true, kFastDevice, false,
                     false, {"--start-at", "HYPZOOM"}},
        RealTimeCase{"WindowWholePackage", {}, true, kDummyDevice, false}),
    [](const ::testing::TestParamInfo<RealTimeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace demopack

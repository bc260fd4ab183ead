#pragma once
// The demopack command as a process of its own, for tests of what only a whole process
// shows: its exit status, its standard error, its limits and its signals. Started with
// arguments under resource limits in a folder (its working folder, TMPDIR and where its
// standard output and error go), with no other file of the test program open and no
// signal blocked; waited for by its end, with a generous bound only as a safety net.
// The including test program defines DEMOPACK_BINARY_DIR (the build tree).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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

extern char** environ;

namespace demopack::test {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 60s;  // far beyond any normal start or end

struct Limit {
  int resource;
  rlim_t value;
};

// The demopack command, started with `args` under `limits`, in `folder` (its working
// folder, TMPDIR and where its standard output and error go), with no other file of
// this test program open and no signal blocked.
class LimitedCommand {
 public:
  LimitedCommand(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 const std::vector<Limit>& limits = {})
      : out_path_(folder / "stdout.txt"), err_path_(folder / "stderr.txt") {
    std::vector<std::string> words = {kBinary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words;
    for (char** at = environ; *at != nullptr; ++at) {
      if (std::string(*at).rfind("TMPDIR=", 0) != 0) env_words.emplace_back(*at);
    }
    env_words.push_back("TMPDIR=" + folder.string());
    std::vector<char*> env;
    for (auto& word : env_words) env.push_back(word.data());
    env.push_back(nullptr);
    const std::string dir = folder.string();
    const std::string out = out_path_.string();
    const std::string err = err_path_.string();

    pid_ = ::fork();
    if (pid_ != 0) return;
    // The child: only calls that are safe after fork, then exec.
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
        ::dup2(err_fd, 2) < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const auto& limit : limits) {
      const rlimit value{limit.value, limit.value};
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(125);
    }
    ::execve(kBinary, argv.data(), env.data());
    ::_exit(127);
  }
  ~LimitedCommand() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LimitedCommand(const LimitedCommand&) = delete;
  LimitedCommand& operator=(const LimitedCommand&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status (128 + N for signal N), or nothing when it has not ended in time.
  std::optional<int> ExitStatus() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  std::string ErrorText() const { return Text(err_path_); }

  static std::string Text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  static constexpr const char* kBinary = DEMOPACK_BINARY_DIR "/app/demopack";
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace demopack::test

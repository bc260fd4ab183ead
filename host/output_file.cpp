/*
 * Gives a writer an empty, uniquely named file beside its target, then moves it to the final name
 * or a partial name, or deletes it. The state all of this turns on is temporary_: non-empty means
 * pending, and renaming or discarding clears it, so the destructor removes only what was never
 * named. Two process-wide hooks hear of a temporary file when it is made and when it ends. Callers
 * must close their stream before Commit or KeepPartial.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace demopack::host {

namespace fs = std::filesystem;

std::string WriteFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EFBIG:
      return "the file-size limit was reached";
    case ENOMEM:
      return "out of memory";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    default:
      return std::strerror(error);
  }
}

namespace {
std::atomic<OutputFileHook> made_hook{nullptr};
std::atomic<OutputFileHook> gone_hook{nullptr};

void Tell(const std::atomic<OutputFileHook>& hook, const fs::path& temporary) {
  if (const auto call = hook.load()) call(temporary);
}
}  // namespace

// The hooks are stored one after the other, not as a pair; a null one turns its notice off.
void SetOutputFileWatch(OutputFileHook made, OutputFileHook gone) {
  made_hook.store(made);
  gone_hook.store(gone);
}

fs::path PartialNameOf(const fs::path& final_path) {
  // The += joins text without a separator, and only the last extension moves behind the mark:
  // "demo.tar.gz" gives "demo.tar.partial.gz", and "demo" gives "demo.partial".
  fs::path name = final_path.stem();
  name += ".partial";
  name += final_path.extension();
  return final_path.parent_path() / name;
}

OutputError::OutputError(const fs::path& path, int error)
    : OutputError(path, WriteFailure(error)) {}

OutputError::OutputError(const fs::path& path, const std::string& reason)
    : std::runtime_error("cannot write " + path.string() + ": " + reason) {}

OutputFile::OutputFile(const fs::path& final_path) : final_(final_path), target_(final_path) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(final_path, error))) {
    const auto resolved = fs::canonical(final_path, error);
    if (!error) target_ = resolved;
  }
  // The temporary file goes in the target's own folder because rename cannot cross file systems.
  const fs::path folder = target_.parent_path();
  std::string prefix(1, '.');
  prefix.append(target_.filename().string()).append(".partial-");
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::minstd_rand pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[7] = {};
    for (int i = 0; i < 6; ++i) tail[i] = kLetters[pick() % (sizeof kLetters - 1)];
    const std::string name = prefix + tail;
    const fs::path candidate = folder / name;
    // O_EXCL makes creation fail with EEXIST when the name is taken, so an existing file is not
    // opened by mistake; that error alone leads to a new tail, for up to 100 attempts.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temporary_ = candidate;
      Tell(made_hook, temporary_);
      return;
    }
    if (errno != EEXIST) {
      throw std::runtime_error("cannot create " + final_.string() + ": " + WriteFailure(errno));
    }
  }
  throw std::runtime_error("cannot create " + final_.string() + ": no free temporary name");
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::RenameTo(const fs::path& name) {
  if (temporary_.empty()) throw std::logic_error("output: " + final_.string() + " is no longer pending");
  if (::rename(temporary_.c_str(), name.c_str()) != 0) {
    // Saved before Discard, whose unlink can overwrite errno.
    const int saved = errno;
    Discard();
    throw OutputError(name, saved);
  }
  Tell(gone_hook, temporary_);
  temporary_.clear();
}

void OutputFile::Commit() { RenameTo(target_); }

fs::path OutputFile::KeepPartial() {
  const auto name = PartialNameOf(final_);
  RenameTo(PartialNameOf(target_));
  return name;
}

void OutputFile::Discard() {
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  Tell(gone_hook, temporary_);
  temporary_.clear();
}

}  // namespace demopack::host

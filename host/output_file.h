#pragma once
// Outputs are written whole or not at all: a writer writes under a temporary name in
// the output's own folder and gives the file its final name only once it is complete
// and closed. A file that failed is removed; a recording cut short can be kept under a
// name that says so (demo.partial.mp4), never under the final one.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace demopack::host {

// Why a write failed, in words: "the disk is full", "the file-size limit was reached",
// "out of memory", "too many open files", or the system's own text.
std::string WriteFailure(int error);

// "demo.mp4" -> "demo.partial.mp4": the name an interrupted recording is kept under,
// the extension kept so that players still open it.
std::filesystem::path PartialNameOf(const std::filesystem::path& final_path);

class OutputFile {
 public:
  // Creates an empty temporary file ".NAME.partial-XXXXXX" next to `final_path` (a
  // symbolic link as the final name stands for the file it points to). Throws
  // std::runtime_error: "cannot create NAME: REASON".
  explicit OutputFile(const std::filesystem::path& final_path);
  // Removes the temporary file unless it was given a name.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where the writer writes.
  const std::filesystem::path& path() const { return temporary_; }
  // The name it gets when complete, as the user gave it.
  const std::filesystem::path& final_path() const { return final_; }

  // Renames the complete, closed file to its final name, replacing what was there.
  void Commit();
  // Renames it to PartialNameOf(final name) and returns that name.
  std::filesystem::path KeepPartial();
  // Removes the temporary file now. Idempotent.
  void Discard();
  bool pending() const { return !temporary_.empty(); }

 private:
  void RenameTo(const std::filesystem::path& name);

  std::filesystem::path final_;      // as given
  std::filesystem::path target_;     // the file the final name stands for
  std::filesystem::path temporary_;  // empty once renamed or removed
};

// Told of every temporary file made and of its end, so that a program ending at once
// (a second Ctrl+C) can remove what is still pending. Set once, before any output.
using OutputFileHook = void (*)(const std::filesystem::path& temporary);
void SetOutputFileWatch(OutputFileHook made, OutputFileHook gone);

// A write error with its reason, for the one line the user sees.
class OutputError : public std::runtime_error {
 public:
  OutputError(const std::filesystem::path& path, int error);
  OutputError(const std::filesystem::path& path, const std::string& reason);
};

}  // namespace demopack::host

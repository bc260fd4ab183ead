#pragma once
// Outputs are written whole or not at all, at the name that was checked: a writer
// writes a temporary file in the output's folder and the file gets its final name only
// once it is complete (package/whole_file.h does both). The folder is the one opened
// when the output was checked (HeldOutputs, before the run), never one that a link
// planted later leads to, and a name that was free then must still be free at the end:
// what appeared there meanwhile is refused, not replaced. A file that failed is
// removed; a recording cut short, or refused its name, is kept under a name that says
// so (demo.partial.mp4), never under the final one.

#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/whole_file.h"

namespace demopack::host {

using package::WriteFailure;

// "demo.mp4" -> "demo.partial.mp4": the name an interrupted recording is kept under,
// the extension kept so that players still open it.
std::filesystem::path PartialNameOf(const std::filesystem::path& final_path);

struct OutputPlace;

// Holds the places of outputs for as long as it lives: each output's folder opened now
// (a symbolic link as the final name stands, now, for the file it points to) and
// whether its name is taken. An OutputFile made for one of these paths meanwhile is
// made in that folder, whatever has been renamed since. The first holder of a path
// keeps it; later ones share its place.
class HeldOutputs {
 public:
  HeldOutputs() = default;
  // Throws std::runtime_error when a folder cannot be opened.
  explicit HeldOutputs(const std::vector<std::string>& paths);
  ~HeldOutputs();
  HeldOutputs(HeldOutputs&&) noexcept;
  HeldOutputs& operator=(HeldOutputs&&) noexcept;

 private:
  std::vector<std::shared_ptr<const OutputPlace>> places_;
};

class OutputFile {
 public:
  // Creates an empty temporary file ".NAME.partial-XXXXXX" in the output's place (held,
  // or found now). Throws std::runtime_error: "cannot create NAME: REASON".
  explicit OutputFile(const std::filesystem::path& final_path);
  // Removes the temporary file unless it was given a name.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The temporary file, by its folder's path.
  const std::filesystem::path& path() const { return file_->temporary_path(); }
  // Where the writer opens it: the very file made (/proc/self/fd/N).
  std::filesystem::path open_path() const { return file_->open_path(); }
  // The name it gets when complete, as the user gave it.
  const std::filesystem::path& final_path() const { return final_; }

  // Gives the complete, closed file its final name: replacing what was there when the
  // place was taken (--force allowed it), otherwise only while the name is still free.
  // Throws OutputTaken when something else took the name meanwhile (the file is kept
  // under PartialNameOf(final name) then), OutputError otherwise (the file is removed).
  void Commit();
  // Renames it to PartialNameOf(final name), replacing an older one, and returns that
  // name.
  std::filesystem::path KeepPartial();
  // Removes the temporary file now. Idempotent.
  void Discard();
  bool pending() const { return file_->pending(); }

 private:
  friend void CommitTogether(std::span<OutputFile* const> files);

  std::filesystem::path final_;  // as given
  std::shared_ptr<const OutputPlace> place_;
  std::unique_ptr<package::WholeFile> file_;
};

// Commits `files` as one set: every one under its name, or none (the ones already
// named are taken back, and all stay pending). Throws what the first that could not be
// named threw.
void CommitTogether(std::span<OutputFile* const> files);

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

// The output's name was free when it was checked and something else took it while the
// run was writing: "cannot write NAME: something else made NAME while the run wrote
// it[; what was written is kept as KEPT]".
class OutputTaken : public OutputError {
 public:
  explicit OutputTaken(const std::filesystem::path& path,
                       const std::filesystem::path& kept_as = {});
};

}  // namespace demopack::host

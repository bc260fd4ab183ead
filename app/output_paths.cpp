#include "app/output_paths.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/run_outputs.h"
#include "app/usage_error.h"

namespace demopack::app {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const OutputPath& output, const std::string& why) {
  throw UsageError(output.option + ": " + why);
}

// The name's extension, lower case.
std::string LowerExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// "-" would be standard output, which carries what the programs print (and a file
// written whole is renamed into place, which a stream cannot be).
void CheckNotStandardOutput(const OutputPath& output) {
  if (output.path != "-") return;
  Refuse(output, "- (standard output) carries what the programs print; name a file" +
                     (output.extension.empty() ? std::string() : " ending in " + output.extension));
}

// A name without the output's extension would be a file of one kind named as another.
void CheckExtension(const OutputPath& output) {
  if (output.extension.empty() || LowerExtension(output.path) == output.extension) return;
  Refuse(output, output.path + ": the name must end in " + output.extension);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  // equivalent recognizes one file under two names, links included, but fails when a path doesn't
  // exist; that counts as different, and Normal covers the case.
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

// The path as it will be opened, for comparing outputs that do not exist yet.
fs::path Normal(const std::string& path) {
  std::error_code error;
  // Resolves the part of the path that exists and tidies the rest, so "./out.cap" and "out.cap"
  // compare equal before either is made.
  auto normal = fs::weakly_canonical(fs::absolute(path), error);
  return error ? fs::absolute(path).lexically_normal() : normal;
}

void CheckWritable(const OutputPath& output) {
  const fs::path path = output.path;
  std::error_code error;
  const auto status = fs::status(path, error);
  // A bare name such as "out.wav" has no parent path and goes into the current folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (fs::exists(status)) {
    if (fs::is_directory(status)) Refuse(output, output.path + " is a folder");
    // Outputs are files written whole and renamed into place: a pipe or a device would
    // be replaced by a file, so it is refused.
    if (!fs::is_regular_file(status)) {
      Refuse(output, output.path + " is a pipe or a device, not a file to write");
    }
    if (::access(path.c_str(), W_OK) != 0) Refuse(output, "cannot write " + output.path);
    // The new file is written next to it and renamed over it.
    if (!fs::is_symlink(fs::symlink_status(path, error)) &&
        ::access(folder.c_str(), W_OK | X_OK) != 0) {
      Refuse(output, "cannot write files in " + folder.string());
    }
    return;
  }
  const auto folder_status = fs::status(folder, error);
  if (!fs::exists(folder_status)) {
    Refuse(output, "no folder " + folder.string() + " for " + output.path);
  }
  if (!fs::is_directory(folder_status)) Refuse(output, folder.string() + " is not a folder");
  // Making a file in a folder takes both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    Refuse(output, "cannot write files in " + folder.string());
  }
}

// An inode number is unique only within its device, so both are compared.
struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> IdentityOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

// Refuses an output that is, or lies in, one of the drive folders: the output's own
// file (when there is one) and every folder above it, as the system finds them (through
// links), compared by identity with the drives'.
void CheckOutsideDrives(const OutputPath& output, const std::vector<std::string>& drives) {
  std::vector<std::pair<Identity, std::string>> folders;
  for (const auto& folder : drives) {
    // A drive folder that can't be examined is left out of the comparison.
    if (const auto id = IdentityOf(folder)) folders.emplace_back(*id, folder);
  }
  if (folders.empty()) return;
  std::error_code error;
  // Works only for an existing output; for a new one the folder it would go into is resolved
  // instead.
  fs::path where = fs::canonical(output.path, error);
  if (error) {
    const fs::path path = output.path;
    where = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), error);
    if (error) return;  // no folder: CheckWritable says so
  }
  // With ./disk as a drive, "disk/sub/out.cap" is caught on the way up from sub to disk.
  for (fs::path at = where;; at = at.parent_path()) {
    if (const auto id = IdentityOf(at)) {
      for (const auto& [folder_id, folder] : folders) {
        if (*id == folder_id) {
          Refuse(output, output.path + " is in " + folder +
                             ", which the run mounts as a drive (outputs never go there)");
        }
      }
    }
    // The root is its own parent, which ends the climb after the root too has been compared.
    if (at == at.parent_path()) break;
  }
}

}  // namespace

// With the signal ignored, a write beyond the file size limit fails with an error instead of
// killing the process.
void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> DriveFoldersOf(const RunOptions& options) {
  std::vector<std::string> folders;
  for (const auto& drive : options.drives) {
    // Drops the letter and "=": "E=./disk" gives "./disk".
    if (DriveLetterOf(drive)) folders.push_back(drive.substr(2));
  }
  return folders;
}

OutputRules OutputRulesOf(const RunOptions& options) {
  return {DriveFoldersOf(options), options.force};
}

std::vector<OutputPath> OutputsOf(const RunOptions& options) {
  std::vector<OutputPath> outputs;
  for (const auto& output : RunOutputs()) {
    outputs.push_back({output.option, options.*output.path, {}, output.extension});
  }
  return outputs;
}

std::vector<std::string> InputsOf(const RunOptions& options) {
  return {options.tune_path, options.input_path};
}

host::HeldOutputs CheckOutputs(const std::vector<OutputPath>& outputs,
                               const std::vector<std::string>& inputs, const OutputRules& rules) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& output = outputs[i];
    if (output.path.empty()) continue;
    CheckNotStandardOutput(output);
    if (fs::path(output.path).filename().empty()) {
      Refuse(output, output.path + " names a folder, not a file");
    }
    CheckOutsideDrives(output, rules.drive_folders);
    CheckWritable(output);
    for (const auto& input : inputs) {
      if (input.empty()) continue;
      if (SameFile(output.path, input) || Normal(output.path) == Normal(input)) {
        Refuse(output, "would overwrite " + input + ", which the run reads");
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      const auto& other = outputs[j];
      if (other.path.empty()) continue;
      if (SameFile(output.path, other.path) || Normal(output.path) == Normal(other.path)) {
        Refuse(output, output.path + " is also the file of " +
                           (other.what.empty() ? other.option : other.what));
      }
    }
    std::error_code error;
    if (!rules.force && fs::exists(fs::symlink_status(output.path, error))) {
      Refuse(output, output.path + " is already there (--force replaces it)");
    }
  }
  // Last, so that an output that is another's file is said to be that first.
  for (const auto& output : outputs) {
    if (!output.path.empty()) CheckExtension(output);
  }
  std::vector<std::string> paths;
  for (const auto& output : outputs) paths.push_back(output.path);
  return host::HeldOutputs(paths);
}

}  // namespace demopack::app

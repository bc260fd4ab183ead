#include "app/usage_error.h"
#include "app/output_paths.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace demopack::app {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const OutputPath& output, const std::string& why) {
  throw UsageError(output.option + ": " + why);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

// The path as it will be opened, for comparing outputs that do not exist yet.
fs::path Normal(const std::string& path) {
  std::error_code error;
  auto normal = fs::weakly_canonical(fs::absolute(path), error);
  return error ? fs::absolute(path).lexically_normal() : normal;
}

void CheckWritable(const OutputPath& output) {
  const fs::path path = output.path;
  std::error_code error;
  const auto status = fs::status(path, error);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) Refuse(output, output.path + " is a folder");
    if (::access(path.c_str(), W_OK) != 0) Refuse(output, "cannot write " + output.path);
    return;
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const auto folder_status = fs::status(folder, error);
  if (!fs::exists(folder_status)) {
    Refuse(output, "no folder " + folder.string() + " for " + output.path);
  }
  if (!fs::is_directory(folder_status)) Refuse(output, folder.string() + " is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    Refuse(output, "cannot write files in " + folder.string());
  }
}

}  // namespace

std::vector<OutputPath> OutputsOf(const RunOptions& options) {
  return {{"--capture", options.capture_path, {}},
          {"--screenshot", options.screenshot_path, {}},
          {"--wav", options.wav_path, {}}};
}

std::vector<std::string> InputsOf(const RunOptions& options) {
  return {options.tune_path};
}

void CheckOutputs(const std::vector<OutputPath>& outputs, const std::vector<std::string>& inputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& output = outputs[i];
    if (output.path.empty()) continue;
    if (fs::path(output.path).filename().empty()) {
      Refuse(output, output.path + " names a folder, not a file");
    }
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
  }
}

}  // namespace demopack::app

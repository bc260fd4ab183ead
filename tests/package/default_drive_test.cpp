// The default drive C: exists once, made by the build: no file kept in the source tree
// holds the bytes of one of its files (an export of the drive committed by mistake
// would go stale without anyone noticing).

#include "package/default_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace demopack::package {
namespace {

namespace fs = std::filesystem;

// Folders that are not the tree's own files: version control, build trees, tools' caches.
bool Skipped(const fs::path& folder, const fs::path& root) {
  const std::string name = folder.filename().string();
  if (!name.empty() && name.front() == '.') return true;
  if (name == "node_modules") return true;
  if (folder.parent_path() == root && name == "build") return true;
  std::error_code error;
  return fs::exists(folder / "CMakeCache.txt", error) ||
         fs::equivalent(folder, fs::path(DEMOPACK_BINARY_DIR), error);
}

// Every regular file of the source tree whose size is one of `sizes`.
std::vector<fs::path> FilesOfSizes(const fs::path& root, const std::vector<std::uintmax_t>& sizes) {
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied);
  for (; it != fs::recursive_directory_iterator(); ++it) {
    std::error_code error;
    if (it->is_symlink(error)) {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(error)) {
      if (Skipped(it->path(), root)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(error)) continue;
    const auto size = it->file_size(error);
    if (!error && std::find(sizes.begin(), sizes.end(), size) != sizes.end()) {
      found.push_back(it->path());
    }
  }
  return found;
}

std::vector<unsigned char> Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DefaultDrive, NoFileOfTheSourceTreeHoldsOneOfItsFiles) {
  const auto drive = DefaultDrive();
  ASSERT_FALSE(drive.empty());
  std::vector<std::uintmax_t> sizes;
  for (const auto& file : drive) sizes.push_back(file.bytes.size());

  const fs::path root(DEMOPACK_SOURCE_DIR);
  for (const fs::path& path : FilesOfSizes(root, sizes)) {
    const std::vector<unsigned char> bytes = Contents(path);
    for (const auto& file : drive) {
      EXPECT_FALSE(std::equal(bytes.begin(), bytes.end(), file.bytes.begin(), file.bytes.end()))
          << fs::relative(path, root).string() << " is a copy of C:\\" << file.dos_path
          << ", which the build makes (tools/content)";
    }
  }
}

}  // namespace
}  // namespace demopack::package

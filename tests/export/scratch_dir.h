/*
 * Derives a folder path from the running test's name, empties it on construction and deletes it on
 * destruction, so an instance must be created inside a test and outlive its files.
 */
#pragma once
// A fresh folder per test under the system temp folder, removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace demopack::test {

class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("demopack_export_") + info->test_suite_name() + "_" + info->name();
    // Parameterized tests have names with a slash, such as Suite/0, which would otherwise become
    // nested folders.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path File(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace demopack::test

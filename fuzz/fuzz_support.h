#pragma once
// What every harness shares: a property check that stops the run with a message
// libFuzzer reports as a crash (and saves the input for), and a private folder.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace demopack::fuzz {

// Stops the run when a property does not hold.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline std::span<const std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

inline std::string_view Text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A folder of this process under the temporary folder, emptied when made and removed
// when the run ends.
inline std::filesystem::path PrivateFolder(std::string_view what) {
  static std::vector<std::filesystem::path> made;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("demopack_fuzz_" + std::string(what) + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (made.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const auto& f : made) std::filesystem::remove_all(f, ignored);
    });
  }
  made.push_back(folder);
  return folder;
}

}  // namespace demopack::fuzz

#include "package/tune.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "driver/sound_driver.h"
#include "package/setup_error.h"

namespace demopack::package {

namespace fs = std::filesystem;

std::optional<std::string> TuneRefusal(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (driver::IsPlayableTune(bytes)) return std::nullopt;
  return name + " is not a tracker module";
}

std::vector<std::uint8_t> ReadTuneFile(const std::string& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (!fs::exists(status)) throw SetupRefused("no such file " + path);
  if (fs::is_directory(status)) throw SetupRefused(path + " is a folder, not a tune file");
  if (!fs::is_regular_file(status)) throw SetupRefused(path + " is not a file");
  // One byte beyond the driver's limit is enough to tell a file that is too large.
  constexpr std::size_t kReadLimit = (16u << 20) + 1;
  const auto size = std::min<std::uintmax_t>(fs::file_size(path, error), kReadLimit);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(error ? 0 : static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in || error) throw SetupRefused("cannot read " + path);
  if (auto refusal = TuneRefusal(bytes, path)) throw SetupRefused(*refusal);
  return bytes;
}

}  // namespace demopack::package

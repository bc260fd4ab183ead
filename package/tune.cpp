/*
 * Judges a tune by the driver's own test and turns the verdict into a sentence for the user.
 * TuneRefusal takes bytes already in memory and returns the sentence, while ReadTuneFile goes from
 * a path through type and size checks to the bytes and throws it. Both use the same helpers for
 * the wording, so a verdict reads alike on either way in.
 */
#include "package/tune.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

#include "driver/sound_driver.h"
#include "package/setup_error.h"

namespace demopack::package {

namespace fs = std::filesystem;

namespace {

std::string TooLarge(const std::string& name) { return name + " is too large (at most 16 MiB)"; }
std::string OutOfMemory(const std::string& name) { return "out of memory reading " + name; }
std::string NotATune(const std::string& name) { return name + " is not a tracker module"; }
std::string Damaged(const std::string& name) {
  return name + " is damaged: a tracker module cut short or broken after its header";
}

}  // namespace

std::optional<std::string> TuneRefusal(std::span<const std::uint8_t> bytes, const std::string& name) {
  switch (driver::JudgeTune(bytes)) {
    case driver::TuneVerdict::kPlayable:
      return std::nullopt;
    case driver::TuneVerdict::kTooLarge:
      return TooLarge(name);
    case driver::TuneVerdict::kOutOfMemory:
      return OutOfMemory(name);
    case driver::TuneVerdict::kDamaged:
      return Damaged(name);
    case driver::TuneVerdict::kNotATune:
      break;
  }
  return NotATune(name);
}

std::optional<std::string> TuneSizeRefusal(std::uintmax_t size, const std::string& name) {
  if (size > driver::kMaxTuneBytes) return TooLarge(name);
  return std::nullopt;
}

std::vector<std::uint8_t> ReadTuneFile(const std::string& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (!fs::exists(status)) throw SetupRefused("no such file " + path);
  if (fs::is_directory(status)) throw SetupRefused(path + " is a folder, not a tune file");
  if (!fs::is_regular_file(status)) throw SetupRefused(path + " is not a file");
  // One byte beyond the driver's limit is enough to tell a file that is too large.
  constexpr std::size_t kReadLimit = driver::kMaxTuneBytes + 1;
  // A file of 5 GiB is clamped to the limit plus one, which is still refused and fits the later
  // cast to std::size_t.
  const auto size = std::min<std::uintmax_t>(fs::file_size(path, error), kReadLimit);
  // A failed file_size returns the largest value, which would pass for a tune too large, so that
  // case waits for "cannot read" below.
  if (!error) {
    if (auto refusal = TuneSizeRefusal(size, path)) throw SetupRefused(*refusal);
  }
  std::vector<std::uint8_t> bytes;
  try {
    std::ifstream in(path, std::ios::binary);
    bytes.resize(error ? 0 : static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after it was measured gives a short read, which fails the stream.
    if (!in || error) throw SetupRefused("cannot read " + path);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(OutOfMemory(path));
  }
  // Running out of memory says nothing about the tune, hence a plain runtime_error and not
  // SetupRefused.
  switch (driver::JudgeTune(bytes)) {
    case driver::TuneVerdict::kPlayable:
      return bytes;
    case driver::TuneVerdict::kOutOfMemory:
      throw std::runtime_error(OutOfMemory(path));
    case driver::TuneVerdict::kTooLarge:
      throw SetupRefused(TooLarge(path));
    case driver::TuneVerdict::kDamaged:
      throw SetupRefused(Damaged(path));
    case driver::TuneVerdict::kNotATune:
      break;
  }
  throw SetupRefused(NotATune(path));
}

}  // namespace demopack::package

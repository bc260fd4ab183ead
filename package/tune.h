#pragma once
// The user's own tune: checked with the sound driver's own test before anything runs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace demopack::package {

// Nothing when `bytes` hold a tune the driver plays; otherwise the refusal, naming the
// tune as `name`: "NAME is too large (at most 16 MiB)", "out of memory reading NAME",
// "NAME is not a tracker module".
std::optional<std::string> TuneRefusal(std::span<const std::uint8_t> bytes, const std::string& name);

// The refusal of a tune file by its size alone, before it is read: "NAME is too large
// (at most 16 MiB)" over the driver's limit, nothing otherwise.
std::optional<std::string> TuneSizeRefusal(std::uintmax_t size, const std::string& name);

// Reads and checks a tune file of the host. Throws SetupRefused: "NAME is not a tracker
// module", "NAME is too large (at most 16 MiB)", "NAME is a folder, not a tune file",
// "no such file NAME"; std::runtime_error "out of memory reading NAME" when the host
// has too little memory to read or check it.
std::vector<std::uint8_t> ReadTuneFile(const std::string& path);

}  // namespace demopack::package

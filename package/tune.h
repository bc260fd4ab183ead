#pragma once
// The user's own tune: checked with the sound driver's own test before anything runs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace demopack::package {

// Nothing when `bytes` hold a tune the driver plays; otherwise the refusal, naming the
// tune as `name`: "NAME is not a tracker module".
std::optional<std::string> TuneRefusal(std::span<const std::uint8_t> bytes, const std::string& name);

// Reads and checks a tune file of the host. Throws SetupRefused: "NAME is not a tracker
// module", "NAME is a folder, not a tune file", "no such file NAME".
std::vector<std::uint8_t> ReadTuneFile(const std::string& path);

}  // namespace demopack::package
